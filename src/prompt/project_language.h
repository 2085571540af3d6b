#pragma once
// The project's language, told by the first marker file found in its root.
#include <filesystem>
#include <optional>
#include <string>

namespace zelk::prompt {

std::optional<std::string> detect_project_language(const std::filesystem::path& root);

}  // namespace zelk::prompt
