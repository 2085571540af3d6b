#pragma once
// Where client migration reads other tools' files from, and the path handling and file access
// it reads them through. Overlays answer every lookup instead of the disk (for tests).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::alignment {

struct ClientConfigRoots {
  std::string home;
  std::string app_data;
  std::optional<std::map<std::string, std::string>> file_overlay;
  std::optional<std::set<std::string>> dir_overlay;
};

// Backslashes become "/", trailing "/" go.
std::string normalize_migration_path(std::string_view path);
std::string join_config_path(std::string_view root, std::initializer_list<std::string_view> parts);
// The text after the last "/" of the normalised path.
std::string migration_file_name(std::string_view path);

bool config_path_is_file(const ClientConfigRoots& roots, std::string_view path);
bool config_path_is_dir(const ClientConfigRoots& roots, std::string_view path);
// The entry names (files and folders alike); empty when the folder cannot be listed.
std::vector<std::string> list_config_dir(const ClientConfigRoots& roots, std::string_view path);
// The whole file when it is a readable regular file of valid UTF-8.
std::optional<std::string> read_config_file(const ClientConfigRoots& roots, std::string_view path);

}  // namespace zelk::alignment
