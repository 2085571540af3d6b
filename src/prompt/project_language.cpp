/*
 * Guesses the language of a project by testing a fixed table of file names in its root and
 * returning the label of the first that exists. Only presence counts; the files are not opened and
 * subfolders are not searched.
 */
#include "prompt/project_language.h"

#include <string_view>
#include <system_error>
#include <utility>

namespace zelk::prompt {

namespace {

// Searched in this order: the first marker present decides.
constexpr std::pair<std::string_view, std::string_view> kMarkers[] = {
    {"Cargo.toml", "Rust"},
    {"Cargo.lock", "Rust"},
    {"Package.swift", "Swift"},
    {"go.mod", "Go"},
    {"package.json", "JavaScript/TypeScript"},
    {"tsconfig.json", "TypeScript"},
    {"requirements.txt", "Python"},
    {"pyproject.toml", "Python"},
    {"setup.py", "Python"},
    {"Pipfile", "Python"},
    {"CMakeLists.txt", "C/C++"},
    {"Makefile", "C/C++"},
    {"pom.xml", "Java"},
    {"build.gradle", "Java/Kotlin"},
    {"build.gradle.kts", "Kotlin"},
    {"Gemfile", "Ruby"},
    {"mix.exs", "Elixir"},
    {"stack.yaml", "Haskell"},
    {"pubspec.yaml", "Dart/Flutter"},
    {"composer.json", "PHP"},
};

}  // namespace

std::optional<std::string> detect_project_language(const std::filesystem::path& root) {
  for (const auto& [marker, label] : kMarkers) {
    std::error_code ec;
    // With the error code a failed lookup counts as absent instead of throwing, and the search
    // goes on. A root with both package.json and tsconfig.json gives "JavaScript/TypeScript",
    // because package.json stands earlier in the table.
    if (std::filesystem::exists(root / marker, ec)) return std::string(label);
  }
  return std::nullopt;
}

}  // namespace zelk::prompt
