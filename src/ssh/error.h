#pragma once
// The SSH client's errors: a kind and its detail, printed with the kind's fixed prefix
// ("Connection failed: ...") exactly as the front end sees them.
#include <expected>
#include <string>

namespace zelk::ssh {

enum class SshErrorKind { Connection, Auth, Config, Scp, Io, Ssh, Join, Internal };

struct SshError {
  SshErrorKind kind = SshErrorKind::Internal;
  std::string detail;

  static SshError connection(std::string d) { return {SshErrorKind::Connection, std::move(d)}; }
  static SshError auth(std::string d) { return {SshErrorKind::Auth, std::move(d)}; }
  static SshError config(std::string d) { return {SshErrorKind::Config, std::move(d)}; }
  static SshError ssh(std::string d) { return {SshErrorKind::Ssh, std::move(d)}; }
  static SshError internal(std::string d) { return {SshErrorKind::Internal, std::move(d)}; }
  static SshError scp(std::string d) { return {SshErrorKind::Scp, std::move(d)}; }
  static SshError join(std::string d) { return {SshErrorKind::Join, std::move(d)}; }
  // The operating system's error: "Connection refused (os error 111)".
  static SshError io(int errno_value);
  static SshError io_text(std::string d) { return {SshErrorKind::Io, std::move(d)}; }

  // "Connection failed: <detail>", "Authentication failed: <detail>", ...
  std::string to_string() const;
};

template <typename T>
using SshResult = std::expected<T, SshError>;

}  // namespace zelk::ssh
