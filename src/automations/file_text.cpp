#include "automations/file_text.h"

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

}  // namespace zelk::automations
