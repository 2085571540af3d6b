#pragma once
// Whole files over the classic SCP protocol on a connected session, under the session lock.
#include <cstdint>
#include <string>

#include "ssh/connection.h"
#include "ssh/error.h"

namespace zelk::ssh {

// Sends `data` as the remote file `path` with permission `mode` (its low nine bits); the
// number of bytes sent.
SshResult<std::uint64_t> scp_upload_blocking(const SshSession& session, const std::string& path,
                                             int mode, std::string data);

struct ScpDownload {
  std::string data;
  std::uint32_t mode = 0;  // the permission bits the server announced
  // The announced size was above the caller's limit: nothing was read.
  bool over_limit = false;
  std::uint64_t announced_size = 0;
};

// Receives the remote file `path`. A file the server announces larger than `max_bytes` is
// refused before any of it is read, so memory stays bounded by the caller's limit.
SshResult<ScpDownload> scp_download_blocking(const SshSession& session, const std::string& path,
                                             std::uint64_t max_bytes);

}  // namespace zelk::ssh
