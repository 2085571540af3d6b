#pragma once
// Change notification for a folder and everything below it, on inotify. Every folder of the
// tree is watched from the start, and folders created or moved in later join as they
// appear. One thread per watch reads the notifications and hands them to the caller's
// sink; dropping the watch stops that thread and waits for it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelk::platform {

struct FolderChange {
  enum class Kind {
    Created,
    Modified,  // content, attributes, or a name moved in or out
    Removed,
    Unknown,  // the kernel's queue overflowed: anything below the root may have changed
  };
  Kind kind = Kind::Unknown;
  std::vector<std::filesystem::path> paths;  // never empty
};

struct FolderWatchSink {
  // Called on the watch's own thread, one change at a time, in the order seen.
  std::function<void(FolderChange)> on_change;
  // A failure after the watch started (a read error, a folder that could not be added);
  // the watch goes on.
  std::function<void(std::string)> on_error;
};

struct FolderWatchError {
  enum class Stage {
    Create,  // the notification facility could not be set up
    Watch,   // the root could not be watched
  };
  Stage stage = Stage::Create;
  std::string message;  // the operating system's text
};

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // The folder as it was given to watch_folder.
  virtual const std::filesystem::path& root() const = 0;
};

// Starts watching `root` (links to it followed; links below it are not entered). Folders
// created or moved into the tree later are watched as they appear, and whatever they
// already hold when that happens is reported as created.
std::expected<std::unique_ptr<FolderWatch>, FolderWatchError> watch_folder(
    const std::filesystem::path& root, FolderWatchSink sink);

}  // namespace zelk::platform
