#include "services/literal_path.h"

#include "services/path_policy.h"
#include "text/blank.h"

namespace zelk::services {
namespace {

constexpr std::string_view kTraversal = "path traversal not allowed";

bool has_parent_component(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_literal_path_text(std::string_view text) {
  if (text::is_blank(text)) return std::unexpected("path cannot be empty");
  if (has_parent_component(text)) {
    return std::unexpected(std::string(kTraversal));
  }
  // A program's argument ends at a NUL: git would be handed a shorter name than this one.
  if (text.find('\0') != std::string_view::npos) return std::unexpected("path contains NUL");
  return {};
}

std::expected<LiteralPath, std::string> literal_path_in(const std::filesystem::path& folder,
                                                        std::string_view text) {
  if (auto plain = check_literal_path_text(text); !plain) {
    return std::unexpected(std::move(plain.error()));
  }
  const std::filesystem::path relative{std::string(text)};
  // No such project folder: no git run can start in it, so nothing can be reached.
  if (auto root = canonicalize_path(folder)) {
    auto parent = resolve_policy_path((folder / relative).parent_path());
    if (!parent || !is_under_root(*parent, *root)) return std::unexpected(std::string(kTraversal));
  }
  return LiteralPath(std::string(text));
}

}  // namespace zelk::services
