#include "automations/file_text.h"

#include <system_error>

#include "platform/regular_file.h"
#include "text/utf8.h"

namespace zelk::automations {
namespace {
// Registries, cards and automation prompts are a few kilobytes; a bigger file is no file
// of ours and is not worth reading on every tick.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
}  // namespace

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto head = platform::read_regular_file_head(path, kMaxFileBytes);
  if (!head || !head->complete || !text::is_valid_utf8(head->bytes)) return std::nullopt;
  return std::move(head->bytes);
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace zelk::automations
