// The recent text of one session file, read from its last lines backwards.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "external/session_files.h"
#include "external/sessions.h"
#include "external/text_cuts.h"
#include "json/text_parser.h"
#include "platform/file_lines.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using nlohmann::json;

constexpr std::size_t kLastLines = 40;
constexpr std::size_t kPieceChars = 200;
// The end of a session is read back no further than this, whatever the file's size; a line
// that does not fit ends the transcript there (a single line may carry a whole image).
constexpr std::size_t kTailBytes = 16 * 1024 * 1024;

// What a line contributes: its message text, or the line itself; none skips the line.
std::optional<std::string> transcript_piece(std::string_view line) {
  const auto parsed = zelk::json::parse_text(line);
  if (!parsed) return std::string(line);
  const json& value = *parsed;
  const json* found = nullptr;
  if (const json::json_pointer ptr("/payload/message"); value.contains(ptr)) {
    found = &value.at(ptr);
  } else if (value.is_object()) {
    for (const char* key : {"message", "content", "text"}) {
      if (auto it = value.find(key); it != value.end()) {
        found = &*it;
        break;
      }
    }
  }
  if (!found || !found->is_string()) return std::string(line);
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<std::string, std::string> transcript_of(const platform::OpenRegularFile& file,
                                                      const std::filesystem::path& path,
                                                      std::uint64_t max_chars) {
  const auto bound = static_cast<std::size_t>(std::clamp<std::uint64_t>(max_chars, 80, 8000));
  platform::BackwardLines lines(file, kTailBytes);
  std::string collected;
  std::size_t chars = 0;
  for (std::size_t taken = 0; taken < kLastLines && chars < bound; ++taken) {
    auto line = lines.previous();
    if (!line) return std::unexpected(session_read_error(line.error(), path));
    if (!*line) break;
    if (!text::is_valid_utf8(**line)) return std::unexpected("stream did not contain valid UTF-8");
    const auto trimmed = text::trim_whitespace(**line);
    if (trimmed.empty()) continue;
    const auto piece = transcript_piece(trimmed);
    if (!piece) continue;
    const auto cut = first_chars(*piece, kPieceChars);
    chars += text::count_chars(cut) + (collected.empty() ? 0 : 1);
    collected = collected.empty() ? cut : cut + "\n" + collected;
  }
  // The newest text is what a reader comes for: a cut takes the oldest.
  if (chars > bound) return "\u2026" + std::string(text::take_last_chars(collected, bound));
  return collected;
}

}  // namespace

std::expected<std::string, std::string> read_external_session_transcript(std::string_view path,
                                                                         std::uint64_t max_chars) {
  const std::filesystem::path file_path(std::string{path});
  const auto outside = [&] {
    return std::unexpected("session file lies outside its store: " + std::string(path));
  };
  // The path is judged before it is opened, so nothing outside the stores is ever opened, and
  // the open file again, so a name swapped for a link in between cannot slip by.
  const auto store = store_holding(file_path);
  if (!store) return outside();
  const auto file = platform::OpenRegularFile::open(file_path);
  if (!file) return std::unexpected(session_read_error(file.error(), file_path));
  if (!store->holds(*file)) return outside();
  return transcript_of(*file, file_path, max_chars);
}

}  // namespace zelk::external
