/*
 * Works on remote files and folders over SFTP. Every operation that takes a session goes through
 * with_sftp, which holds the session lock in blocking mode and opens an SFTP channel for that one
 * call. The helpers receive the open channel as an Sftp and must not call a session-level
 * operation themselves, because the lock is not recursive. Failure texts come from libssh2's last
 * error, which a later call can overwrite, so they are built right after the call that failed.
 */
#include "ssh/sftp.h"

#include <fmt/core.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "ssh/session_use.h"
#include "text/listing_order.h"
#include "text/uuid.h"

namespace zelk::ssh {
namespace {

// Shutting down talks to the server, so it has to happen while the session lock is held. with_sftp
// ensures that by keeping the owner inside the locked body.
struct SftpShutdown {
  void operator()(LIBSSH2_SFTP* sftp) const { libssh2_sftp_shutdown(sftp); }
};
using SftpChannel = std::unique_ptr<LIBSSH2_SFTP, SftpShutdown>;

// A handle belongs to its SFTP channel and must be closed before the shutdown. The operations
// declare it inside the body they pass to with_sftp, so it goes first.
struct SftpClose {
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpClose>;

constexpr unsigned long kFolderMode = 0755;
constexpr unsigned long kFileMode = 0644;
// The most one read asks for, and the step by which the buffer grows.
constexpr std::size_t kReadChunk = 256 * 1024;
// Room for one entry name. A longer name makes the readdir call fail, and the whole listing with
// it.
constexpr std::size_t kNameBuffer = 8192;

// Fixed wording for the server's status codes. A code without a case reads "unknown error", and
// the caller prints the number beside it.
const char* sftp_status_text(unsigned long code) {
  switch (code) {
    case LIBSSH2_FX_EOF:
      return "end of file";
    case LIBSSH2_FX_NO_SUCH_FILE:
      return "no such file";
    case LIBSSH2_FX_PERMISSION_DENIED:
      return "permission denied";
    case LIBSSH2_FX_FAILURE:
      return "failure";
    case LIBSSH2_FX_BAD_MESSAGE:
      return "bad message";
    case LIBSSH2_FX_NO_CONNECTION:
      return "no connection";
    case LIBSSH2_FX_CONNECTION_LOST:
      return "connection lost";
    case LIBSSH2_FX_OP_UNSUPPORTED:
      return "operation unsupported";
    case LIBSSH2_FX_INVALID_HANDLE:
      return "invalid handle";
    case LIBSSH2_FX_NO_SUCH_PATH:
      return "no such path";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
      return "file already exists";
    case LIBSSH2_FX_WRITE_PROTECT:
      return "file is write protected";
    case LIBSSH2_FX_NO_MEDIA:
      return "no media available";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
      return "no space on filesystem";
    case LIBSSH2_FX_QUOTA_EXCEEDED:
      return "quota exceeded";
    case LIBSSH2_FX_UNKNOWN_PRINCIPAL:
      return "unknown principal";
    case LIBSSH2_FX_LOCK_CONFLICT:
      return "lock conflict";
    case LIBSSH2_FX_DIR_NOT_EMPTY:
      return "directory not empty";
    case LIBSSH2_FX_NOT_A_DIRECTORY:
      return "not a directory";
    case LIBSSH2_FX_INVALID_FILENAME:
      return "invalid filename";
    case LIBSSH2_FX_LINK_LOOP:
      return "link loop";
    default:
      return "unknown error";
  }
}

// The server's status of the last failure, when it was one.
std::optional<unsigned long> last_sftp_status(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  // The SFTP status is only meaningful when the session's last error is a protocol one. After a
  // socket error, for example, it could still be the status of an earlier request.
  if (libssh2_session_last_errno(session) != LIBSSH2_ERROR_SFTP_PROTOCOL) return std::nullopt;
  return libssh2_sftp_last_error(sftp);
}

// "[SFTP(2)] no such file" for a server status, else the session's "[Session(-7)] ...".
std::string sftp_failure_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (auto status = last_sftp_status(session, sftp)) {
    return fmt::format("[SFTP({})] {}", *status, sftp_status_text(*status));
  }
  return libssh2_error_text(session);
}

// Borrowed pointers for the length of one with_sftp body; owns nothing and must not be kept after
// it.
struct Sftp {
  LIBSSH2_SESSION* session;
  LIBSSH2_SFTP* channel;

  // Puts the step in front of the reason, as in "stat /srv/a: [SFTP(2)] no such file". Call it
  // before any other libssh2 call on the session.
  SshError failed(std::string_view step) const {
    return SshError::scp(fmt::format("{}: {}", step, sftp_failure_text(session, channel)));
  }
  // For failures while reading, or when closing a written file: the IO kind, without a step name.
  SshError io_failed() const { return SshError::io_text(sftp_failure_text(session, channel)); }
};

// Runs `body(const Sftp&)` on a fresh SFTP channel under the session lock.
template <typename Body>
auto with_sftp(const SshSession& session, Body&& body)
    -> decltype(body(std::declval<const Sftp&>())) {
  // Both returns name Result so that the lambda has a single return type. The result is built
  // before the channel shuts down, so errors are already turned into text by then.
  return with_blocking_session(session, [&](LIBSSH2_SESSION* raw) {
    SftpChannel channel(libssh2_sftp_init(raw));
    using Result = decltype(body(std::declval<const Sftp&>()));
    // Without a channel there is no SFTP status to ask for, so the session's own error text is
    // used.
    if (!channel)
      return Result(std::unexpected(SshError::scp("sftp open: " + libssh2_error_text(raw))));
    return Result(body(Sftp{raw, channel.get()}));
  });
}

// The file type sits in the upper bits of a POSIX mode. 0040755 masked with 0170000 leaves
// 0040000, a folder, whatever its permission bits are.
constexpr unsigned long kTypeMask = 0170000;
constexpr unsigned long kFolderType = 0040000;
constexpr unsigned long kLinkType = 0120000;

// The permissions field counts only when its flag is set. Without it every type test is false, and
// callers treat the entry as a plain file.
bool has_type(const LIBSSH2_SFTP_ATTRIBUTES& attrs, unsigned long type) {
  return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
         (attrs.permissions & kTypeMask) == type;
}

// A size the server did not send reads as 0, the same as an empty file.
std::uint64_t size_of(const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  return (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 ? attrs.filesize : 0;
}

// One flag covers both the access and the modification time. None is kept apart from time 0 and
// becomes null in the JSON.
std::optional<std::uint64_t> modified_of(const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  if ((attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) == 0) return std::nullopt;
  return attrs.mtime;
}

// `how` chooses between following a link (LIBSSH2_SFTP_STAT) and looking at the link itself
// (LIBSSH2_SFTP_LSTAT). Removing and replacing need the second, or they would judge by the link's
// target.
SshResult<LIBSSH2_SFTP_ATTRIBUTES> stat_path(const Sftp& sftp, const std::string& path, int how) {
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(sftp.channel, path.data(), static_cast<unsigned int>(path.size()), how,
                           &attrs) != 0) {
    return std::unexpected(sftp.failed(fmt::format("stat {}", path)));
  }
  return attrs;
}

// Avoids a double slash at the root: "/" and "etc" give "/etc", "/srv" and "a" give "/srv/a".
std::string child_path(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Every entry but "." and "..", in the server's order, with the attributes it sent.
SshResult<std::vector<SftpDirEntry>> read_folder(const Sftp& sftp, const std::string& path) {
  // Used in return statements, where the text is built before the handle's destructor runs, so
  // closing the folder cannot replace the error being reported.
  auto read_failed = [&] { return std::unexpected(sftp.failed(fmt::format("readdir {}", path))); };
  SftpHandle handle(libssh2_sftp_open_ex(sftp.channel, path.data(),
                                         static_cast<unsigned int>(path.size()), 0, 0,
                                         LIBSSH2_SFTP_OPENDIR));
  if (!handle) return read_failed();
  std::vector<SftpDirEntry> entries;
  // One buffer serves all entries. Its size never changes, and each name is copied out by the
  // returned length, so remains of a longer earlier name do no harm.
  std::string name(kNameBuffer, '\0');
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int length =
        libssh2_sftp_readdir_ex(handle.get(), name.data(), name.size(), nullptr, 0, &attrs);
    // A negative length is a failure, 0 the end of the folder, and anything above 0 the length of
    // the name. A failure midway drops the entries read so far, so a caller never takes a partial
    // listing for a whole one.
    if (length < 0) return read_failed();
    if (length == 0) break;
    std::string entry_name(name.data(), static_cast<std::size_t>(length));
    // Following these would send sftp_remove_tree back into the same folder or up into its parent.
    if (entry_name == "." || entry_name == "..") continue;
    SftpDirEntry entry;
    entry.path = child_path(path, entry_name);
    entry.name = std::move(entry_name);
    // The type bits hold one kind, so an entry is never both a folder and a link.
    entry.is_dir = has_type(attrs, kFolderType);
    entry.size = size_of(attrs);
    entry.modified = modified_of(attrs);
    entry.is_symlink = has_type(attrs, kLinkType);
    entries.push_back(std::move(entry));
  }
  return entries;
}

SshResult<void> unlink_path(const Sftp& sftp, const std::string& path) {
  if (libssh2_sftp_unlink_ex(sftp.channel, path.data(), static_cast<unsigned int>(path.size())) !=
      0) {
    return std::unexpected(sftp.failed(fmt::format("unlink {}", path)));
  }
  return {};
}

SshResult<void> rmdir_path(const Sftp& sftp, const std::string& path) {
  if (libssh2_sftp_rmdir_ex(sftp.channel, path.data(), static_cast<unsigned int>(path.size())) !=
      0) {
    return std::unexpected(sftp.failed(fmt::format("rmdir {}", path)));
  }
  return {};
}

// Children before their folder; links are unlinked, never followed. The whole listing is read
// before anything goes, so the open folder handle never sees its own removals.
SshResult<void> sftp_remove_tree(const Sftp& sftp, const std::string& folder) {
  auto entries = read_folder(sftp, folder);
  if (!entries) return std::unexpected(entries.error());
  // Stops at the first failure. What was removed before it stays removed, and the folder itself is
  // left in place.
  for (const auto& entry : *entries) {
    auto removed =
        entry.is_dir ? sftp_remove_tree(sftp, entry.path) : unlink_path(sftp, entry.path);
    if (!removed) return removed;
  }
  // The server removes only an empty folder, so this has to come after all its children.
  return rmdir_path(sftp, folder);
}

// Asks for an overwriting, atomic rename, but the server decides whether it honours the flags;
// sftp_rename handles a refusal.
SshResult<void> rename_path(const Sftp& sftp, const std::string& from, const std::string& to) {
  const long flags =
      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;
  if (libssh2_sftp_rename_ex(sftp.channel, from.data(), static_cast<unsigned int>(from.size()),
                             to.data(), static_cast<unsigned int>(to.size()), flags) == 0) {
    return {};
  }
  return std::unexpected(sftp.failed(fmt::format("rename {} -> {}", from, to)));
}

// Servers of protocol version 3 (OpenSSH among them) ignore the overwrite flag and refuse a
// rename onto an existing file. The old file is moved aside first and put back when the
// rename still fails, so a failure never loses it.
SshResult<void> rename_over_existing_file(const Sftp& sftp, const std::string& from,
                                          const std::string& to, SshError refused) {
  // Only a file (or link) replaces a file, as a plain rename would.
  auto source = stat_path(sftp, from, LIBSSH2_SFTP_LSTAT);
  auto target = stat_path(sftp, to, LIBSSH2_SFTP_LSTAT);
  // If either path cannot be examined or is a folder, nothing has been moved yet and the first
  // refusal is returned. It is passed in by value because the calls made here change libssh2's
  // last error.
  if (!source || !target || has_type(*source, kFolderType) || has_type(*target, kFolderType)) {
    return std::unexpected(std::move(refused));
  }
  // The aside name stays in the target's own folder, and the random UUID keeps it from meeting an
  // existing file. For "/srv/a" it is "/srv/a.replaced-" followed by the UUID.
  const std::string aside = to + ".replaced-" + text::Uuid::new_v4().to_string();
  if (!rename_path(sftp, to, aside)) return std::unexpected(std::move(refused));
  if (auto moved = rename_path(sftp, from, to); !moved) {
    (void)rename_path(sftp, aside, to);
    // Reports the original refusal, not the error of the second attempt or of putting the old file
    // back.
    return std::unexpected(std::move(refused));
  }
  (void)unlink_path(sftp, aside);
  // The new file is in place by now, so failing to delete the old one does not fail the rename.
  return {};
}

}  // namespace

// Every key is present in every answer; an unknown modification time is null, not left out.
nlohmann::json sftp_stat_json(const SftpStat& stat) {
  return {{"path", stat.path},
          {"is_dir", stat.is_dir},
          {"size", stat.size},
          {"mode", stat.mode},
          {"modified", stat.modified ? nlohmann::json(*stat.modified) : nlohmann::json()},
          {"is_symlink", stat.is_symlink}};
}

nlohmann::json sftp_dir_entry_json(const SftpDirEntry& entry) {
  return {{"name", entry.name},
          {"path", entry.path},
          {"is_dir", entry.is_dir},
          {"size", entry.size},
          {"modified", entry.modified ? nlohmann::json(*entry.modified) : nlohmann::json()},
          {"is_symlink", entry.is_symlink}};
}

void sort_sftp_entries(std::vector<SftpDirEntry>& entries) { text::sort_listing(entries); }

SshResult<SftpStat> sftp_stat(const SshSession& session, const std::string& path) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<SftpStat> {
    auto attrs = stat_path(sftp, path, LIBSSH2_SFTP_STAT);
    if (!attrs) return std::unexpected(attrs.error());
    SftpStat stat;
    stat.path = path;
    stat.is_dir = has_type(*attrs, kFolderType);
    stat.size = size_of(*attrs);
    // The whole mode, type bits included: a plain file with 0644 arrives as 0100644, which is
    // 33188 in the JSON.
    stat.mode = (attrs->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0
                    ? static_cast<std::uint32_t>(attrs->permissions)
                    : 0;
    stat.modified = modified_of(*attrs);
    stat.is_symlink = has_type(*attrs, kLinkType);
    return stat;
  });
}

// Creates one folder. The server refuses when the parent is missing or the path already exists.
SshResult<void> sftp_mkdir(const SshSession& session, const std::string& path) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<void> {
    if (libssh2_sftp_mkdir_ex(sftp.channel, path.data(), static_cast<unsigned int>(path.size()),
                              kFolderMode) != 0) {
      return std::unexpected(sftp.failed(fmt::format("mkdir {}", path)));
    }
    return {};
  });
}

SshResult<void> sftp_remove(const SshSession& session, const std::string& path, bool recursive) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<void> {
    // The path's own kind decides: a link to a folder goes alone, its target stays whole.
    auto attrs = stat_path(sftp, path, LIBSSH2_SFTP_LSTAT);
    if (!attrs) return std::unexpected(attrs.error());
    // Files and links are unlinked whatever `recursive` says; the flag matters only for folders.
    if (!has_type(*attrs, kFolderType)) return unlink_path(sftp, path);
    if (recursive) return sftp_remove_tree(sftp, path);
    // Without `recursive` the server's own refusal protects a folder that still has entries.
    return rmdir_path(sftp, path);
  });
}

SshResult<void> sftp_rename(const SshSession& session, const std::string& from,
                            const std::string& to) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<void> {
    auto renamed = rename_path(sftp, from, to);
    if (renamed) return {};
    // Must be read before another SFTP request replaces it. It is empty when the failure was not a
    // server status, so a lost connection matches neither code and is returned as it is.
    const auto status = last_sftp_status(sftp.session, sftp.channel);
    // The general failure code is included because protocol version 3 has no code for an existing
    // file. It can mean other things too, so rename_over_existing_file examines both paths before
    // moving anything.
    if (status == LIBSSH2_FX_FAILURE || status == LIBSSH2_FX_FILE_ALREADY_EXISTS) {
      return rename_over_existing_file(sftp, from, to, renamed.error());
    }
    return renamed;
  });
}

SshResult<std::vector<SftpDirEntry>> sftp_list_dir(const SshSession& session,
                                                   const std::string& path) {
  return with_sftp(session, [&](const Sftp& sftp) {
    auto entries = read_folder(sftp, path);
    // Sorted only for callers that show the listing; sftp_remove_tree uses the server's order,
    // which makes no difference to it.
    if (entries) sort_sftp_entries(*entries);
    return entries;
  });
}

// Returns at most `max_bytes` from the start of the file, without saying whether more followed: a
// result of exactly that length may be the whole file or a part. With a maximum of 0 the file is
// still opened, so a missing one is an error, but nothing is read.
SshResult<std::string> sftp_read_file(const SshSession& session, const std::string& path,
                                      std::size_t max_bytes) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<std::string> {
    SftpHandle handle(libssh2_sftp_open_ex(sftp.channel, path.data(),
                                           static_cast<unsigned int>(path.size()), LIBSSH2_FXF_READ,
                                           kFileMode, LIBSSH2_SFTP_OPENFILE));
    if (!handle) return std::unexpected(sftp.failed(fmt::format("open {}", path)));
    std::string data;
    // Stops at the maximum: a huge remote file never comes into memory whole.
    while (data.size() < max_bytes) {
      const std::size_t have = data.size();
      // With a maximum of 307200 bytes the first read asks for 262144 and, if that was filled, the
      // second for the remaining 45056.
      const std::size_t chunk = std::min(kReadChunk, max_bytes - have);
      data.resize(have + chunk);
      const ssize_t got = libssh2_sftp_read(handle.get(), data.data() + have, chunk);
      if (got < 0) return std::unexpected(sftp.io_failed());
      // A read may return less than asked. Cutting back to what arrived removes the zero padding
      // and sets the offset for the next round; at the end of the file it removes the whole added
      // chunk.
      data.resize(have + static_cast<std::size_t>(got));
      if (got == 0) break;
    }
    return data;
  });
}

// Opening creates the file or empties an existing one, so empty `data` leaves an empty file. The
// old content is gone before the first write, and a failure after that leaves what was written so
// far.
SshResult<void> sftp_write_file(const SshSession& session, const std::string& path,
                                std::string data) {
  return with_sftp(session, [&](const Sftp& sftp) -> SshResult<void> {
    SftpHandle handle(
        libssh2_sftp_open_ex(sftp.channel, path.data(), static_cast<unsigned int>(path.size()),
                             LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, kFileMode,
                             LIBSSH2_SFTP_OPENFILE));
    if (!handle) return std::unexpected(sftp.failed(fmt::format("create {}", path)));
    auto written = write_whole_buffer(
        data,
        [&](const char* bytes, std::size_t size) {
          return libssh2_sftp_write(handle.get(), bytes, size);
        },
        [&] { return sftp_failure_text(sftp.session, sftp.channel); });
    // On this path the handle's deleter closes the file and ignores the outcome, since the write
    // error is already known. On success the handle is released below, so it is closed exactly
    // once and the result can be checked.
    if (!written) return written;
    // The server reports a failed flush at the close.
    if (libssh2_sftp_close_handle(handle.release()) != 0) {
      return std::unexpected(sftp.io_failed());
    }
    return {};
  });
}

}  // namespace zelk::ssh
