#pragma once
// A folder of one process alone, for what must not outlive it nor be shared with another
// process of the same kind: "<name>-<pid>-XXXXXX", made 0700 with a unique ending, and
// removed with all it holds when the last copy of the handle goes. What a process killed
// outright left of its own is removed when the next one of that name is made.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::runtime {

class OwnFolder {
 public:
  explicit OwnFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes the folder in `parent` (a folder private to the user). The error says why not.
std::expected<std::shared_ptr<const OwnFolder>, std::string> make_own_folder(
    const std::filesystem::path& parent, std::string_view name);

}  // namespace zelk::runtime
