/*
 * Builds SSH errors from errno values and renders an error as the one line of text that callers
 * hand on, with the wording of the prefix chosen by the error's kind alone.
 */
#include "ssh/error.h"

#include "platform/os_error.h"

namespace zelk::ssh {

SshError SshError::io(int errno_value) {
  return {SshErrorKind::Io, platform::os_error_text_with_code(errno_value)};
}

std::string SshError::to_string() const {
  // Stays empty for a value that no case names, so such an error prints its bare detail.
  const char* prefix = "";
  switch (kind) {
    case SshErrorKind::Connection: prefix = "Connection failed: "; break;
    case SshErrorKind::Auth: prefix = "Authentication failed: "; break;
    case SshErrorKind::Config: prefix = "Config parse error: "; break;
    case SshErrorKind::Scp: prefix = "SCP error: "; break;
    case SshErrorKind::Io: prefix = "IO error: "; break;
    case SshErrorKind::Ssh: prefix = "SSH protocol error: "; break;
    case SshErrorKind::Join: prefix = "Task join error: "; break;
    case SshErrorKind::Internal: prefix = "Internal error: "; break;
  }
  return prefix + detail;
}

}  // namespace zelk::ssh
