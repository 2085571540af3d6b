#pragma once
// Starting a program at the user's login, in place of a per-user scheduled task: by the
// first mechanism this user has, a systemd user service, else an "@reboot" crontab line.
// Both are found by the name "zelk-zelkd"; nothing here ever needs root.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform {

inline constexpr std::string_view kLoginStartName = "zelk-zelkd";

enum class LoginStartMechanism {
  SystemdUser,  // "systemd-user": `systemctl --user show-environment` succeeds
  Crontab,      // "crontab": `crontab` is on PATH
  None,         // neither: the caller keeps its own timer
};

std::string_view login_start_mechanism_name(LoginStartMechanism mechanism);
LoginStartMechanism detect_login_start_mechanism();

// The running executable's path (/proc/self/exe); none when it cannot be read.
std::optional<std::string> running_executable_path();

struct LoginStartFailure {
  bool not_started = false;  // a program could not be started: `message` is the system's text
  std::string message;       // else the failing step's standard error
};

// Installs (or replaces) the start of `executable` with `argument` at login.
std::expected<void, LoginStartFailure> install_login_start(LoginStartMechanism mechanism,
                                                           const std::string& executable,
                                                           const std::string& argument);
// Answers whether something was removed; the error is the system's text when the program
// could not be started.
std::expected<bool, std::string> remove_login_start(LoginStartMechanism mechanism);
bool login_start_installed(LoginStartMechanism mechanism);

// The files' texts, for their tests.
std::filesystem::path systemd_unit_path();
std::string systemd_unit_text(const std::string& executable, const std::string& argument);
std::string crontab_line(const std::string& executable, const std::string& argument);

}  // namespace zelk::platform
