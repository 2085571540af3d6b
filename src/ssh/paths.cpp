/*
 * Locates the `.ssh` files under the user's home folder and reads them whole. Each path is built
 * anew from the environment on each call, so a changed HOME takes effect at once.
 */
#include "ssh/paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/regular_file.h"

namespace zelk::ssh {

std::optional<std::string> ssh_home_from_env() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    // Only an unset variable moves on to the next name; one set to an empty text is returned as it
    // is.
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

std::filesystem::path ssh_home_dir() {
  auto home = ssh_home_from_env();
  return home ? std::filesystem::path(*home) : std::filesystem::path(".");
}

std::filesystem::path ssh_config_path() { return ssh_home_dir() / ".ssh" / "config"; }

std::filesystem::path known_hosts_path() { return ssh_home_dir() / ".ssh" / "known_hosts"; }

bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  // With `ec` a failed lookup gives false instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

std::expected<std::string, std::string> read_ssh_file(const std::filesystem::path& path) {
  // Far above any config or known_hosts file; a bigger one is not the user's SSH file.
  constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
  auto head = platform::read_regular_file_head(path, kMaxFileBytes);
  if (!head) return std::unexpected(head.error().message);
  // An incomplete head means the limit was hit; a cut-off file is never returned.
  if (!head->complete) return std::unexpected(std::string("File too large"));
  return std::move(head->bytes);
}

}  // namespace zelk::ssh
