// The recent text of one session file, read from its last lines backwards.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "external/session_files.h"
#include "external/sessions.h"
#include "external/text_cuts.h"
#include "text/lines.h"
#include "text/utf8.h"

namespace zelk::external {
namespace {

using nlohmann::json;

constexpr std::size_t kLastLines = 40;
constexpr std::size_t kPieceChars = 200;

// What a line contributes: its message text, or the line itself; none skips the line.
std::optional<std::string> transcript_piece(std::string_view line) {
  const auto value = json::parse(line, nullptr, false);
  if (value.is_discarded()) return std::string(line);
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

}  // namespace

std::expected<std::string, std::string> read_external_session_transcript(std::string_view path,
                                                                         std::uint64_t max_chars) {
  const auto text = read_session_text(std::filesystem::path(std::string(path)));
  if (!text) return std::unexpected(text.error());
  const auto bound = static_cast<std::size_t>(std::clamp<std::uint64_t>(max_chars, 80, 8000));
  const auto lines = text::split_lines(*text);
  std::string collected;
  std::size_t chars = 0;
  const auto first = lines.size() > kLastLines ? lines.size() - kLastLines : 0;
  for (auto i = lines.size(); i > first; --i) {
    const auto trimmed = text::trim_whitespace(lines[i - 1]);
    if (trimmed.empty()) continue;
    const auto piece = transcript_piece(trimmed);
    if (!piece) continue;
    const auto cut = first_chars(*piece, kPieceChars);
    chars += text::count_chars(cut) + (collected.empty() ? 0 : 1);
    collected = collected.empty() ? cut : cut + "\n" + collected;
    if (chars >= bound) break;
  }
  if (chars > bound) return std::string(text::take_chars(collected, bound)) + "\u2026";
  return collected;
}

}  // namespace zelk::external
