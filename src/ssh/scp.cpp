/*
 * Moves whole files over SCP, each transfer as one operation inside with_blocking_session, so the
 * session lock is held from opening the channel until it is freed. The size travels ahead of the
 * content in both directions: an upload announces data.size() and a download learns how many bytes
 * to read. Both then go through finish_channel, so a transfer counts as done only after an orderly
 * close.
 */
#include "ssh/scp.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include "ssh/channel.h"
#include "ssh/session_use.h"

namespace zelk::ssh {

// Ends our side first, then waits for the remote end of data, closes, and waits for the remote
// close. The order matters because libssh2 refuses to wait for the close before the remote EOF has
// arrived. The || chain stops at the first failing step, so the error text read here belongs to
// that step.
SshResult<void> finish_channel(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel) {
  if (libssh2_channel_send_eof(channel) != 0 || libssh2_channel_wait_eof(channel) != 0 ||
      libssh2_channel_close(channel) != 0 || libssh2_channel_wait_closed(channel) != 0) {
    return std::unexpected(SshError::ssh(libssh2_error_text(session)));
  }
  return {};
}

SshResult<std::uint64_t> scp_upload_blocking(const SshSession& session, const std::string& path,
                                             int mode, std::string data) {
  return with_blocking_session(session, [&](LIBSSH2_SESSION* raw) -> SshResult<std::uint64_t> {
    OwnedChannel channel(libssh2_scp_send64(raw, path.c_str(), mode,
                                            static_cast<libssh2_int64_t>(data.size()), 0, 0));
    if (!channel) return std::unexpected(SshError::ssh(libssh2_error_text(raw)));
    auto written = write_whole_buffer(
        data,
        [&](const char* bytes, std::size_t size) {
          return libssh2_channel_write(channel.get(), bytes, size);
        },
        [&] { return libssh2_error_text(raw); });
    if (!written) return std::unexpected(written.error());
    if (auto finished = finish_channel(raw, channel.get()); !finished) {
      return std::unexpected(finished.error());
    }
    return data.size();
  });
}

SshResult<ScpDownload> scp_download_blocking(const SshSession& session, const std::string& path,
                                             std::uint64_t max_bytes) {
  return with_blocking_session(session, [&](LIBSSH2_SESSION* raw) -> SshResult<ScpDownload> {
    libssh2_struct_stat info{};
    OwnedChannel channel(libssh2_scp_recv2(raw, path.c_str(), &info));
    if (!channel) return std::unexpected(SshError::ssh(libssh2_error_text(raw)));
    ScpDownload download;
    download.mode = static_cast<std::uint32_t>(info.st_mode);
    download.announced_size = static_cast<std::uint64_t>(info.st_size);
    if (download.announced_size > max_bytes) {
      // Freeing the channel closes it; the remote sender stops there.
      download.over_limit = true;
      return download;
    }
    const auto size = static_cast<std::size_t>(download.announced_size);
    download.data.resize(size);
    // Counts the bytes stored so far and gives each read its offset. With 100 announced, a read of
    // 60 leaves 40 to ask for, and a read of 0 at that point fails with "download ended after 60
    // of 100 bytes".
    std::size_t got = 0;
    // Exactly the announced bytes: what follows them is the protocol's status byte.
    while (got < size) {
      const ssize_t read =
          libssh2_channel_read(channel.get(), download.data.data() + got, size - got);
      if (read == LIBSSH2_ERROR_EAGAIN) continue;
      if (read < 0) return std::unexpected(SshError::io_text(libssh2_error_text(raw)));
      if (read == 0) {
        return std::unexpected(
            SshError::io_text(fmt::format("download ended after {} of {} bytes", got, size)));
      }
      got += static_cast<std::size_t>(read);
    }
    if (auto finished = finish_channel(raw, channel.get()); !finished) {
      return std::unexpected(finished.error());
    }
    return download;
  });
}

}  // namespace zelk::ssh
