#include "platform/folder_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <unordered_map>

#include "runtime/files.h"

namespace zelk::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

bool is_under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(fs::path root, FolderWatchSink sink, int inotify_fd, int stop_fd)
      : root_(std::move(root)),
        sink_(std::move(sink)),
        inotify_fd_(inotify_fd),
        stop_fd_(stop_fd) {}

  ~InotifyWatch() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      // An eventfd write of 1 cannot block short of an overflowing counter.
      [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  const fs::path& root() const override { return root_; }

  // Watches the root itself; its failure is the caller's to report.
  std::expected<void, std::string> watch_root() {
    const int wd = ::inotify_add_watch(inotify_fd_, root_.c_str(), kEvents);
    if (wd < 0) return std::unexpected(runtime::os_error_text(errno));
    root_wd_ = wd;
    folders_[wd] = root_;
    watch_below(root_, false);
    return {};
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  // Watches every folder below `folder` (links are not entered); with `report`, whatever
  // is found is reported as created, since it appeared before its folder was watched.
  void watch_below(const fs::path& folder, bool report) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const bool is_dir = fs::is_directory(it->symlink_status(ec));
      if (is_dir) add_folder(it->path());
      if (report) emit(FolderChange::Kind::Created, it->path());
    }
  }

  void add_folder(const fs::path& folder) {
    const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kEvents | IN_DONT_FOLLOW);
    if (wd >= 0) {
      folders_[wd] = folder;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Gone again before it could be watched is normal; anything else (the user's watch
      // limit, above all) means changes below it will be missed.
      fail("watch " + folder.string() + ": " + runtime::os_error_text(errno));
    }
  }

  // A folder moved out of the tree keeps its watches in the kernel; they must not go on
  // reporting under its old name.
  void forget_below(const fs::path& folder) {
    std::erase_if(folders_, [&](const auto& entry) {
      if (entry.first == root_wd_ || !is_under(entry.second, folder)) return false;
      ::inotify_rm_watch(inotify_fd_, entry.first);
      return true;
    });
  }

  void emit(FolderChange::Kind kind, fs::path path) {
    if (sink_.on_change) sink_.on_change(FolderChange{kind, {std::move(path)}});
  }

  void fail(std::string message) {
    if (sink_.on_error) sink_.on_error(std::move(message));
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        fail("poll: " + runtime::os_error_text(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail("read: " + runtime::os_error_text(errno));
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void handle(const inotify_event& event) {
    using Kind = FolderChange::Kind;
    if (event.mask & IN_Q_OVERFLOW) {
      emit(Kind::Unknown, root_);
      return;
    }
    auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    const fs::path path = event.len > 0 ? found->second / event.name : found->second;
    const bool is_dir = (event.mask & IN_ISDIR) != 0;
    // A new folder is watched before it is reported, so whoever acts on the report finds
    // the changes they make below it reported too.
    if (event.mask & IN_CREATE) {
      if (is_dir) add_folder(path);
      emit(Kind::Created, path);
      if (is_dir) watch_below(path, true);
    }
    if (event.mask & IN_MOVED_TO) {
      if (is_dir) add_folder(path);
      emit(Kind::Modified, path);
      if (is_dir) watch_below(path, false);
    }
    if (event.mask & IN_MOVED_FROM) {
      emit(Kind::Modified, path);
      if (is_dir) forget_below(path);
    }
    if (event.mask & (IN_MODIFY | IN_ATTRIB)) emit(Kind::Modified, path);
    if (event.mask & IN_DELETE) emit(Kind::Removed, path);
    // A folder below reports its own removal to its parent as well; only the root's counts.
    if ((event.mask & IN_DELETE_SELF) && event.wd == root_wd_) emit(Kind::Removed, root_);
  }

  fs::path root_;
  FolderWatchSink sink_;
  int inotify_fd_;
  int stop_fd_;
  int root_wd_ = -1;
  // Folder of each watch descriptor; only the watch's thread touches it once started.
  std::unordered_map<int, fs::path> folders_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatch>, FolderWatchError> watch_folder(const fs::path& root,
                                                                           FolderWatchSink sink) {
  using Stage = FolderWatchError::Stage;
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    return std::unexpected(FolderWatchError{Stage::Create, runtime::os_error_text(errno)});
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int err = errno;
    ::close(inotify_fd);
    return std::unexpected(FolderWatchError{Stage::Create, runtime::os_error_text(err)});
  }
  auto watch = std::make_unique<InotifyWatch>(root, std::move(sink), inotify_fd, stop_fd);
  if (auto watched = watch->watch_root(); !watched) {
    return std::unexpected(FolderWatchError{Stage::Watch, std::move(watched.error())});
  }
  try {
    watch->start();
  } catch (const std::system_error& e) {
    return std::unexpected(FolderWatchError{Stage::Create, e.what()});
  }
  return watch;
}

}  // namespace zelk::platform
