/*
 * Installs, removes and looks up a program's start at login by running systemctl and crontab as
 * child processes. The caller detects a mechanism once and hands it to the other calls; the unit
 * file or the user's crontab is the record they work from. For systemd the text goes into a unit
 * file and systemctl is then told of it. For cron the whole table is listed, the lines ending in
 * the marker are filtered out, and the result is written back as a whole.
 */
#include "platform/login_start.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/executables.h"
#include "platform/process_runner.h"
#include "runtime/files.h"

namespace zelk::platform {
namespace {

// Ends the line that crontab_line writes, and a later listing knows our line by it alone. The
// shell reads it as a comment, so the program does not get it as an argument. With another marker,
// lines installed before would pass for the user's own and stay.
constexpr std::string_view kCronMarker = "# zelk-zelkd";

std::string unit_name() {
  return std::string(kLoginStartName) + ".service";
}

// A tool that hangs is ended after 30 seconds. That still comes back as an output, but without an
// exit code, so comparing it with 0 counts as failure.
std::expected<ProcessOutput, std::string> run_tool(std::string program,
                                                   std::vector<std::string> args) {
  ProcessRequest request;
  request.program = std::move(program);
  request.args = std::move(args);
  request.timeout = std::chrono::seconds(30);
  return run_process(request);
}

bool succeeded(const std::expected<ProcessOutput, std::string>& run) {
  return run && run->exit_code == 0;
}

// Keeps apart a tool that never ran (not_started, with the system's text) and one that ran and
// failed (its standard error).
std::expected<void, LoginStartFailure> as_step(std::expected<ProcessOutput, std::string> run) {
  if (!run) return std::unexpected(LoginStartFailure{true, run.error()});
  if (run->exit_code != 0) return std::unexpected(LoginStartFailure{false, run->stderr});
  return {};
}

std::expected<ProcessOutput, std::string> systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "--user");
  return run_tool("systemctl", std::move(args));
}

// The user's crontab without our lines. A user without a crontab has the empty one; any
// other failure to list it stops the caller, which would otherwise replace the user's lines.
std::expected<std::string, LoginStartFailure> crontab_without_ours(bool& had_ours) {
  auto listed = run_tool("crontab", {"-l"});
  if (!listed) return std::unexpected(LoginStartFailure{true, listed.error()});
  had_ours = false;
  std::string kept;
  if (listed->exit_code != 0) {
    if (listed->stderr.find("no crontab") != std::string::npos) return kept;
    return std::unexpected(LoginStartFailure{false, listed->stderr});
  }
  std::istringstream lines(listed->stdout);
  for (std::string line; std::getline(lines, line);) {
    // Only the end of the line counts: a user's line that mentions the marker further in is kept.
    if (line.ends_with(kCronMarker)) {
      had_ours = true;
      continue;
    }
    // getline drops the line break, so it is put back; a last line that had none gains one, and
    // our line can be appended after it.
    kept += line + "\n";
  }
  return kept;
}

// Hands `table` to `crontab <file>`, which replaces the whole table at once.
std::expected<ProcessOutput, std::string> replace_crontab(const std::string& table) {
  auto dir = runtime::private_temp_dir();
  if (!dir) return std::unexpected(dir.error());
  static std::atomic<unsigned> counter{0};
  // The pid separates processes and the counter separates calls within one, so two simultaneous
  // replacements do not share a file.
  const auto file = *dir / ("zelk-crontab-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1)));
  if (auto written = runtime::write_file_atomic(file, table, 0600); !written) {
    return std::unexpected(written.error());
  }
  auto run = run_tool("crontab", {file.string()});
  // run_tool has waited for crontab, so the file is no longer needed, whether the table was
  // accepted or not.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return run;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::string_view login_start_mechanism_name(LoginStartMechanism mechanism) {
  switch (mechanism) {
    case LoginStartMechanism::SystemdUser:
      return "systemd-user";
    case LoginStartMechanism::Crontab:
      return "crontab";
    case LoginStartMechanism::None:
      break;
  }
  return "host";
}

// The first probe needs a user manager that answers, not just an installed systemctl. For crontab
// it is enough that the program is found; it is not run.
LoginStartMechanism detect_login_start_mechanism() {
  if (succeeded(systemctl({"show-environment"}))) return LoginStartMechanism::SystemdUser;
  const char* path = std::getenv("PATH");
  if (find_executable_in_path("crontab", path ? path : "")) return LoginStartMechanism::Crontab;
  return LoginStartMechanism::None;
}

std::optional<std::string> running_executable_path() {
  std::error_code ec;
  // With the error code given, a failed read answers none instead of throwing.
  auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::filesystem::path systemd_unit_path() {
  return runtime::config_home() / "systemd" / "user" / unit_name();
}

std::string systemd_unit_text(const std::string& executable, const std::string& argument) {
  // systemd reads the quoted path with C escapes, and expands "%" specifiers and "$"
  // variables even inside quotes: each is doubled so the path is taken as it stands.
  std::string quoted = "\"";
  // For example, /opt/50%/a"b becomes "/opt/50%%/a\"b" in the unit. The argument is added after
  // the closing quote as it stands.
  for (char c : executable) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  quoted += "\"";
  return "[Unit]\nDescription=zelk automations daemon\n\n[Service]\nType=simple\nExecStart=" +
         quoted + " " + argument + "\nRestart=on-failure\n\n[Install]\nWantedBy=default.target\n";
}

std::string crontab_line(const std::string& executable, const std::string& argument) {
  // cron turns an unescaped "%" into a line break before the shell sees the command.
  std::string quoted = "'";
  for (char c : executable) {
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else if (c == '%') {
      quoted += "\\%";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  // The marker has to stay last, since crontab_without_ours looks for it at the end of the line.
  return "@reboot " + quoted + " " + argument + " " + std::string(kCronMarker);
}

std::expected<void, LoginStartFailure> install_login_start(LoginStartMechanism mechanism,
                                                           const std::string& executable,
                                                           const std::string& argument) {
  // A line break would end the ExecStart or crontab line early, and the rest of the path would be
  // read as a line of its own.
  if (has_line_break(executable)) {
    return std::unexpected(LoginStartFailure{false, "executable path holds a line break"});
  }
  if (mechanism == LoginStartMechanism::SystemdUser) {
    const auto unit = systemd_unit_path();
    if (auto made = runtime::create_private_dirs(unit.parent_path()); !made) {
      return std::unexpected(LoginStartFailure{true, made.error()});
    }
    if (auto written = runtime::write_file_atomic(unit, systemd_unit_text(executable, argument));
        !written) {
      return std::unexpected(LoginStartFailure{true, written.error()});
    }
    // The manager must read the new unit text before the unit is enabled and started, or it would
    // go by what it had loaded earlier.
    if (auto step = as_step(systemctl({"daemon-reload"})); !step) return step;
    // With --now the service also starts at once, while a crontab line first runs at the next
    // @reboot.
    return as_step(systemctl({"enable", "--now", unit_name()}));
  }
  if (mechanism == LoginStartMechanism::Crontab) {
    bool had_ours = false;
    auto table = crontab_without_ours(had_ours);
    if (!table) return std::unexpected(table.error());
    // Our earlier line was filtered out of the table, so installing twice leaves one line, with
    // the newest path.
    return as_step(replace_crontab(*table + crontab_line(executable, argument) + "\n"));
  }
  return std::unexpected(LoginStartFailure{false, "no per-user start mechanism"});
}

std::expected<bool, std::string> remove_login_start(LoginStartMechanism mechanism) {
  if (mechanism == LoginStartMechanism::SystemdUser) {
    // Disabling comes before the file is deleted, because systemctl reads from the unit which
    // links to take away.
    auto disabled = systemctl({"disable", "--now", unit_name()});
    if (!disabled) return std::unexpected(disabled.error());
    std::error_code ignored;
    std::filesystem::remove(systemd_unit_path(), ignored);
    return disabled->exit_code == 0;
  }
  if (mechanism == LoginStartMechanism::Crontab) {
    bool had_ours = false;
    auto table = crontab_without_ours(had_ours);
    if (!table) {
      // Only a crontab that could not be started is an error here; one that ran and refused to
      // list answers that nothing was removed.
      if (table.error().not_started) return std::unexpected(table.error().message);
      return false;
    }
    // Without a line of ours the user's table is not rewritten at all.
    if (!had_ours) return false;
    auto replaced = replace_crontab(*table);
    if (!replaced) return std::unexpected(replaced.error());
    return replaced->exit_code == 0;
  }
  return false;
}

// Asks whether the start is set up, not whether the program runs now. A tool that fails counts as
// not installed.
bool login_start_installed(LoginStartMechanism mechanism) {
  if (mechanism == LoginStartMechanism::SystemdUser) {
    return succeeded(systemctl({"is-enabled", unit_name()}));
  }
  if (mechanism == LoginStartMechanism::Crontab) {
    bool had_ours = false;
    auto table = crontab_without_ours(had_ours);
    return table && had_ours;
  }
  return false;
}

}  // namespace zelk::platform
