#pragma once
// The remote file layer over SFTP on a connected session: stat, mkdir, remove (a file, an
// empty folder or a whole tree), rename, listing, whole-file read and write. Each operation
// holds the session lock for its whole span, opens its own SFTP channel and releases it
// before it returns; failures are the "SCP error: " kind with the step and libssh2's text.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ssh/connection.h"
#include "ssh/error.h"

namespace zelk::ssh {

struct SftpStat {
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;  // file-type bits included; 0 when the server sent none
  std::optional<std::uint64_t> modified;
  bool is_symlink = false;
};

struct SftpDirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
  bool is_symlink = false;
};

nlohmann::json sftp_stat_json(const SftpStat& stat);
nlohmann::json sftp_dir_entry_json(const SftpDirEntry& entry);

// Follows symbolic links: a link reports its target.
SshResult<SftpStat> sftp_stat(const SshSession& session, const std::string& path);
// Mode 0755; parents are not made and an existing path fails.
SshResult<void> sftp_mkdir(const SshSession& session, const std::string& path);
// A folder needs `recursive` unless it is empty; a tree is removed depth first without
// following links, and its first failure ends the removal.
SshResult<void> sftp_remove(const SshSession& session, const std::string& path, bool recursive);
// Replaces an existing file at `to`.
SshResult<void> sftp_rename(const SshSession& session, const std::string& from,
                            const std::string& to);
// Without "." and "..", folders first, then by the names' lower-case forms.
SshResult<std::vector<SftpDirEntry>> sftp_list_dir(const SshSession& session,
                                                   const std::string& path);
// At most `max_bytes`: reading stops there.
SshResult<std::string> sftp_read_file(const SshSession& session, const std::string& path,
                                      std::size_t max_bytes);
// Creates the file (mode 0644) or empties it, then writes `data` whole.
SshResult<void> sftp_write_file(const SshSession& session, const std::string& path,
                                std::string data);

// Listing order: folders first, then by lower-case name (a proper prefix first); stable.
void sort_sftp_entries(std::vector<SftpDirEntry>& entries);

}  // namespace zelk::ssh
