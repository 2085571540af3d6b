/*
 * Replaces, creates and appends to files, and finds and locks down the folders that hold them. The
 * replacing writers all end in write_atomic_with, which takes a lock for the target, fills a
 * temporary sibling, flushes it and renames it into place; write_file_exclusive uses link()
 * instead and takes no lock, and append_to_file writes straight to the target. The folder lookups
 * read the environment on each call, first the variable, then a default built from the home or
 * temporary folder. Failures come back as values, with errno copied before clean-up calls can
 * change it.
 */
#include "runtime/files.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runtime/temp_siblings.h"

namespace zelk::runtime {
namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> os_error(int err) {
  return std::unexpected(os_error_text(err));
}

// One mutex per target path, alive while some writer holds it.
std::shared_ptr<std::mutex> target_lock(const fs::path& target) {
  // Guards the map only and is released on return, so a slow write to one target does not hold up
  // a writer of another.
  static std::mutex map_mutex;
  static std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
  std::error_code ec;
  // Different spellings of one path must share a mutex: with /w as the current folder, "a/../f"
  // and "/w/f" both become "/w/f". The clean-up is purely textual and does not resolve symbolic
  // links.
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  std::lock_guard guard(map_mutex);
  // The map holds weak pointers, so entries outlive their mutexes. The 258th path triggers a sweep
  // of the expired ones; a mutex still in use is kept, whatever the size. The sweep comes before
  // the lookup so that it cannot erase the slot being used.
  if (locks.size() > 256) std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
  auto& slot = locks[key.lexically_normal().string()];
  // A new slot and an expired one both give null here, so both get a fresh mutex.
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

// On false, errno still holds the reason, and callers read it straight away. Empty content makes
// no write call and succeeds.
bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data: if 10 bytes are left and 4 are taken, the next round
    // offers the remaining 6.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// An unset, empty or relative value gives an empty path, which callers test with empty() before
// using their default.
fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are ignored, as the base-directory convention asks.
  if (v && *v == '/') return fs::path(v);
  return {};
}

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // getpwuid_r stores the strings in this buffer and points pw.pw_dir into it, so the path must be
  // built before the function returns.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir) {
    return fs::path(pw.pw_dir);
  }
  return {};  // no home to be found: callers fall back to a private temporary folder
}

// Makes sure `dir` exists as a folder of ours that only we can use.
std::expected<void, std::string> ensure_private(const fs::path& dir) {
  // EEXIST is no failure here: a folder left by an earlier run is accepted if it passes the checks
  // below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create temporary folder " + dir.string() + ": " +
                           os_error_text(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected("refusing temporary folder " + dir.string() + ": it is a symbolic link");
  }
  // O_NOFOLLOW closes the race with a link put in its place after the check above.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) {
      return std::unexpected("refusing temporary folder " + dir.string() +
                             ": it is a symbolic link");
    }
    return std::unexpected("cannot open temporary folder " + dir.string() + ": " +
                           os_error_text(err));
  }
  // Ownership and mode are checked and changed through the open descriptor, so they concern one
  // and the same folder even if the name is pointed elsewhere meanwhile. Starts as success; the
  // branches only record an error, so that the descriptor is closed on every outcome.
  std::expected<void, std::string> result;
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected("cannot open temporary folder " + dir.string() + ": " +
                             os_error_text(errno));
  } else if (st.st_uid != ::geteuid()) {
    result = std::unexpected("refusing temporary folder " + dir.string() +
                             ": it is owned by another user");
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    result = std::unexpected("cannot make temporary folder " + dir.string() +
                             " private: " + os_error_text(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

namespace {

// The atomic write around `write_content`, which fills the temporary file and answers 0 or
// the errno value of its failure.
std::expected<void, AtomicWriteError> write_atomic_with(
    const fs::path& target, int mode, const std::function<int(int fd)>& write_content) {
  using Step = AtomicWriteError::Step;
  // The shared pointer is declared before the guard so that it is destroyed after it: the mutex
  // must still exist when the guard unlocks it.
  const auto lock = target_lock(target);
  std::lock_guard guard(*lock);

  // A bare name such as "f" has no parent path; its folder is the current one, which is opened
  // below to flush the rename.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // mkostemp overwrites the pattern with the name it made, so from then on `temp` names the real
  // file for unlink, rename and the error.
  std::string temp = temp_sibling_template(target);
  auto failure = [&](Step step, int err) {
    return std::unexpected(AtomicWriteError{step, fs::path(temp), os_error_text(err)});
  };
  // Close-on-exec: children started by other threads must not inherit the half-written file.
  // It stays 0600 until it is complete: one left by a kill shows nobody what it held.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure(Step::Temporary, errno);

  // For failures while the descriptor is still open. The errno value is passed by value, so close
  // and unlink cannot alter it.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(Step::Temporary, err);
  };
  if (const int err = write_content(fd); err != 0) return fail(err);
  // The content must reach the disk before the rename, or a crash could leave the target name on a
  // file with missing data.
  if (::fsync(fd) != 0) return fail(errno);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
  // The descriptor must not be closed a second time after a failed close, so this path does not go
  // through fail().
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failure(Step::Temporary, err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failure(Step::Finalize, err);
  }
  // Make the rename itself durable; a failure here leaves a correct file, so it is ignored.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

std::expected<void, AtomicWriteError> write_file_atomic_detailed(const fs::path& target,
                                                                 std::string_view content,
                                                                 int mode) {
  // write_all leaves errno as the failing write set it, which is the answer write_atomic_with
  // expects.
  return write_atomic_with(target, mode,
                           [&](int fd) { return write_all(fd, content) ? 0 : errno; });
}

std::expected<void, std::string> write_file_atomic_chunks(
    const fs::path& target, const std::function<bool(const ContentWriter&)>& produce, int mode) {
  auto written = write_atomic_with(target, mode, [&](int fd) {
    int err = 0;
    const ContentWriter writer = [&](std::string_view chunk) {
      // After the first failure later chunks are skipped, which keeps the first errno value and
      // leaves no gap in the middle of the file.
      if (err == 0 && !write_all(fd, chunk)) err = errno;
      return err == 0;
    };
    // Giving up without a write error still has to stop the rename, so it is reported as
    // ECANCELED. A real write error takes precedence, and it counts even when `produce` answers
    // true.
    if (!produce(writer) && err == 0) err = ECANCELED;
    return err;
  });
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

// The steps share one `err` that keeps the first failure, so close and unlink run whatever
// happened before. After a successful link the file has two names, and the unlink removes only the
// temporary one.
std::expected<void, int> write_file_exclusive(const fs::path& target, std::string_view content,
                                              int mode) {
  std::string temp = temp_sibling_template(target);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  int err = 0;
  // The chain stops at the first step that fails, so errno belongs to that step.
  if (!write_all(fd, content) || ::fsync(fd) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  // link() never replaces an existing name: the complete file appears under the target
  // name, or the call fails with EEXIST.
  if (err == 0 && ::link(temp.c_str(), target.c_str()) != 0) err = errno;
  ::unlink(temp.c_str());
  if (err != 0) return std::unexpected(err);
  return {};
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view content,
                                                   int mode) {
  auto written = write_file_atomic_detailed(target, content, mode);
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

std::expected<void, std::string> append_to_file(const fs::path& target, std::string_view bytes,
                                                int mode) {
  // Here the umask does apply to `mode`, and an existing file keeps the mode it has.
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return os_error(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    // After a short write the loop sends the rest in another call, and O_APPEND places that at the
    // end of the file as it is then.
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

std::expected<void, std::string> create_private_dirs(const fs::path& dir) {
  // The usual case, a folder that is already there, costs one call instead of two a level.
  if (struct stat st{}; ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  fs::path current;
  // For /a/b the steps are /, /a and /a/b. Levels that exist already keep their mode; only those
  // made here are set to 0700.
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask may have taken bits we need; the folder is ours, so set them exactly.
      if (::chmod(current.c_str(), 0700) != 0) return os_error(errno);
      continue;
    }
    const int err = errno;
    struct stat st {};
    // Another process may have made the level first, which is fine. stat follows links, so a link
    // to a folder is accepted as a level.
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return os_error(ENOTDIR);
    }
    return os_error(err);
  }
  return {};
}

std::expected<void, std::string> restrict_dir_to_owner(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
  // The comparison covers the set-id and sticky bits too, and a tighter mode such as 0500 is also
  // changed to 0700.
  if ((st.st_mode & 07777) == 0700) return {};
  if (::chmod(dir.c_str(), 0700) != 0) return os_error(errno);
  return {};
}

std::expected<void, std::string> restrict_file_to_owner(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0)
    return errno == ENOENT ? std::expected<void, std::string>() : os_error(errno);
  // lstat describes a link itself, so a link fails the regular-file test and is left alone, as are
  // folders and devices; this counts as success.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0600) return {};
  if (::chmod(file.c_str(), 0600) != 0) return os_error(errno);
  return {};
}

fs::path config_home() {
  fs::path p = env_path("XDG_CONFIG_HOME");
  if (!p.empty()) return p;
  const fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".config";
}

fs::path data_home() {
  fs::path p = env_path("XDG_DATA_HOME");
  if (!p.empty()) return p;
  const fs::path home = home_dir();
  return home.empty() ? fs::path() : home / ".local" / "share";
}

fs::path temp_dir() {
  const char* v = std::getenv("TMPDIR");
  return v && *v ? fs::path(v) : fs::path("/tmp");
}

std::expected<fs::path, std::string> private_temp_dir() {
  fs::path dir = env_path("XDG_RUNTIME_DIR");
  // With user id 1000 and no TMPDIR this is /tmp/zelk-1000. A folder taken from XDG_RUNTIME_DIR
  // goes through the same checks, and loses any access for group and others.
  if (dir.empty()) dir = temp_dir() / ("zelk-" + std::to_string(::geteuid()));
  auto ok = ensure_private(dir);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return dir;
}

fs::path app_data_dir() {
  fs::path base = config_home();
  if (base.empty()) {
    auto fallback = private_temp_dir();
    base = fallback ? *fallback : temp_dir();
  }
  return base / "zelk";
}

fs::path host_data_dir() {
  return app_data_dir() / "host";
}

}  // namespace zelk::runtime
