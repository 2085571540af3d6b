// automations_install, automations_uninstall and fs_open_with: the commands that start
// programs.
#include <nlohmann/json.hpp>

#include "automations/handlers.h"
#include "automations/status.h"
#include "automations/tick.h"
#include "json/args.h"
#include "platform/login_start.h"
#include "platform/process_runner.h"
#include "text/utf8.h"

namespace zelk::automations {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kInstallErrorChars = 240;

// The system's own text of a failed start: "spawn code: No such file or directory" gives
// "No such file or directory".
std::string system_text_of(const std::string& error, const std::string& program) {
  const std::string prefix = "spawn " + program + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

std::optional<std::string> editor_program(const std::string& app) {
  if (app == "zed") return "zed";
  if (app == "code" || app == "vscode") return "code";
  if (app == "cursor") return "cursor";
  return std::nullopt;
}

std::expected<platform::ProcessOutput, std::string> run_with_path(const std::string& program,
                                                                  const std::string& path) {
  platform::ProcessRequest request;
  request.program = program;
  request.args = {path};  // one argument: no shell ever parses the path
  return platform::run_process(request);
}

}  // namespace

protocol::Answer automations_install(AutomationsService& service, const Json&) {
  const auto mechanism = platform::detect_login_start_mechanism();
  const Json spec = daemon_task_spec(mechanism);
  Json installed{{"ok", true}, {"task", kTaskName}, {"spec", spec}};
  if (mechanism == platform::LoginStartMechanism::None) {
    // Nothing starts the daemon at login here: the host ticks in its place while it runs,
    // the first time at once so the status shows it.
    if (service.start_host_ticks()) (void)daemon_tick(text::now_utc());
    return installed;
  }
  const std::string exe = platform::running_executable_path().value_or("zelk-host");
  auto done = platform::install_login_start(mechanism, exe, "--daemon");
  if (!done) {
    if (done.error().not_started) return std::unexpected(protocol::Error(done.error().message));
    const std::string decoded = text::decode_utf8_lossy(done.error().message);
    const auto trimmed = text::trim_whitespace(decoded);
    return std::unexpected(
        protocol::Error(std::string(text::take_chars(trimmed, kInstallErrorChars))));
  }
  return installed;
}

protocol::Answer automations_uninstall(AutomationsService& service, const Json&) {
  const auto mechanism = platform::detect_login_start_mechanism();
  if (mechanism == platform::LoginStartMechanism::None) {
    return Json{{"ok", true}, {"removed", service.stop_host_ticks()}};
  }
  auto removed = platform::remove_login_start(mechanism);
  if (!removed) return std::unexpected(protocol::Error(removed.error()));
  return Json{{"ok", true}, {"removed", *removed}};
}

protocol::Answer fs_open_with(AutomationsService&, const Json& args) {
  const auto path = zelk::json::arg_string_any(args, {"path"});
  if (!path) return std::unexpected(protocol::Error("path required"));
  const std::string app = zelk::json::arg_string_any(args, {"app"}).value_or("default");
  if (const auto program = editor_program(app)) {
    auto run = run_with_path(*program, *path);
    if (!run) {
      return std::unexpected(
          protocol::Error(app + " not found (" + system_text_of(run.error(), *program) + ")"));
    }
    if (run->exit_code != 0) {
      return std::unexpected(protocol::Error(app + " exited non-zero \u2014 is it on PATH?"));
    }
    return Json{{"ok", true}, {"app", app}};
  }
  auto run = run_with_path("xdg-open", *path);
  // The opener's own failure, named: the bare system text would read as if the path were
  // missing.
  if (!run) {
    return std::unexpected(
        protocol::Error("xdg-open not found (" + system_text_of(run.error(), "xdg-open") + ")"));
  }
  return Json{{"ok", run->exit_code == 0}, {"app", "default"}};
}

}  // namespace zelk::automations
