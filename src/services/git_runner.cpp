#include "services/git_runner.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "services/git_config_rule.h"
#include "services/git_view.h"
#include "text/utf8.h"

namespace zelk::services {
namespace {

constexpr std::string_view kRefusalPrefix = "git refused: ";
constexpr auto kProbeTimeout = std::chrono::seconds(30);

// Set last, so no change a caller passes can undo it. Where git works comes from the pinned
// view alone; git refuses the other global pathspec modes beside the literal one.
void set_fixed_environment(std::vector<platform::EnvChange>& env) {
  for (const char* dropped : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_GLOB_PATHSPECS",
                              "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) {
    env.emplace_back(dropped, std::nullopt);
  }
  env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  // No credential or editor prompt can be answered here: git fails instead of waiting.
  env.emplace_back("GIT_TERMINAL_PROMPT", "0");
}

// What every read adds before its subcommand: no hook, no fsmonitor, no index refresh written
// behind the caller's back.
const std::vector<std::string>& read_options() {
  static const std::vector<std::string> options = {
      "--no-optional-locks", "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
  return options;
}

bool shows_diffs(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const auto& sub = args.front();
  return sub == "diff" || sub == "log" || sub == "show" ||
         (sub == "stash" && args.size() > 1 && args[1] == "show");
}

platform::ProcessRequest request_in(const std::filesystem::path& folder, const GitRunLimits& limits,
                                    std::vector<std::string> args) {
  platform::ProcessRequest request;
  request.program = limits.program;
  request.args = std::move(args);
  request.cwd = folder;
  request.timeout = limits.timeout;
  request.stdout_limit = limits.stdout_limit;
  request.stderr_limit = limits.stderr_limit;
  request.stdout_enough = limits.stdout_enough;
  request.env = limits.env;
  set_fixed_environment(request.env);
  request.cancel = limits.cancel;
  request.keep_output_on_timeout = limits.keep_output_on_timeout;
  request.on_started = limits.on_started;
  request.ends_with_host = true;
  return request;
}

// Gives `settings` to git through its environment, after any the host inherited, so that later
// ones win as they would on the command line: git takes a key there as it is, where
// "-c key=value" is split at the first "=", which a subsection name may hold.
void give_settings(std::vector<platform::EnvChange>& env, const std::vector<GitSetting>& settings) {
  if (settings.empty()) return;
  std::size_t count = 0;
  if (const char* inherited = std::getenv("GIT_CONFIG_COUNT")) {
    const std::string_view text(inherited);
    if (std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc{}) count = 0;
  }
  for (const auto& setting : settings) {
    const std::string index = std::to_string(count++);
    env.emplace_back("GIT_CONFIG_KEY_" + index, setting.key);
    env.emplace_back("GIT_CONFIG_VALUE_" + index, setting.value);
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
}

// A short read of the host's own (the view check, the config listing): no program, no hook.
std::expected<platform::ProcessOutput, std::string> run_probe(
    const std::filesystem::path& folder, const GitRunLimits& limits,
    const std::vector<std::string>& pinned, const std::vector<std::string>& args) {
  std::vector<std::string> full = read_options();
  full.insert(full.end(), pinned.begin(), pinned.end());
  full.insert(full.end(), args.begin(), args.end());
  // The check is the host's own, made by git from PATH even where a stand-in runs the command.
  GitRunLimits probe_limits;
  probe_limits.timeout = std::min<std::chrono::nanoseconds>(limits.timeout, kProbeTimeout);
  probe_limits.cancel = limits.cancel;
  // Where the same git runs both, whoever watches the command's start sees these too.
  if (limits.program == probe_limits.program) probe_limits.on_started = limits.on_started;
  return platform::run_process(request_in(folder, probe_limits, std::move(full)));
}

// The probe of the view check; a probe that ran out of time is kept in `stalled`, since the
// command itself would run out of time the same way.
GitProbe probe_in(const std::filesystem::path& folder, const GitRunLimits& limits,
                  std::optional<platform::ProcessOutput>& stalled) {
  return [folder, &limits, &stalled](const std::vector<std::string>& args)
             -> std::optional<std::string> {
    auto run = run_probe(folder, limits, {}, args);
    if (run && run->timed_out) stalled = *run;
    if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
    return std::move(run->stdout);
  };
}

// Fired once, when the host's input has ended.
const runtime::CancellationToken& host_ending() {
  static const runtime::CancellationToken token;
  return token;
}

}  // namespace

void end_git_runs_with_host() { host_ending().cancel(); }

std::expected<CheckedRoot, std::string> root_checked_by_caller(
    const std::filesystem::path& folder) {
  auto resolved = canonicalize_path(folder);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  PathPolicy own;
  own.set_workspace_roots({resolved->native()});
  return own.check_root(resolved->native(), PathCheckMode::Strict);
}

std::optional<std::string> command_transport_refusal(std::string_view remote, std::string_view url) {
  auto runs_a_command = [](std::string_view text) {
    return text.starts_with("ext::") || text.starts_with("fd::");
  };
  if (!runs_a_command(remote) && !runs_a_command(url)) return std::nullopt;
  return "git push refused: remote " + std::string(url) +
         " runs a command (ext:: and fd:: remotes are not pushed to)";
}

std::string git_push_url(const CheckedRoot& root, const std::string& remote,
                         const GitRunLimits& limits) {
  auto url = run_git(root, git_reads({"remote", "get-url", "--push", "--", remote}), limits);
  if (!url || url->exit_code != 0) return remote;
  const auto trimmed = text::trim_whitespace(url->stdout);
  return trimmed.empty() ? remote : std::string(trimmed);
}

bool is_git_refusal(std::string_view error) { return error.starts_with(kRefusalPrefix); }

std::expected<platform::ProcessOutput, std::string> run_git(const CheckedRoot& root,
                                                            const GitCommand& command,
                                                            const GitRunLimits& limits) {
  std::optional<platform::ProcessOutput> stalled;
  auto view = checked_git_view(root.path(), probe_in(root.path(), limits, stalled));
  if (!view) return std::unexpected(std::move(view.error()));
  if (stalled) return std::move(*stalled);
  // A caller that gave up during the check starts nothing more.
  if (limits.cancel && limits.cancel->cancelled()) return std::unexpected(limits.program + " cancelled");
  std::vector<std::string> pinned;
  if (*view) {
    pinned = {"--git-dir=" + (*view)->git_dir.native(), "--work-tree=" + (*view)->top_level.native()};
  }

  std::vector<std::string> args;
  std::vector<GitSetting> settings;
  if (command.kind == GitRunKind::Reads) {
    args = read_options();
    args.insert(args.end(), pinned.begin(), pinned.end());
    auto listing = run_probe(root.path(), limits, pinned, {"config", "--list", "--show-scope", "-z"});
    // git that cannot start here, or hangs, cannot run the command either.
    if (!listing) return std::unexpected(std::move(listing.error()));
    if (listing->timed_out) return std::move(*listing);
    const bool listed = listing->exit_code == 0;
    // Outside any repository there is no repository config; git then says so itself.
    if (!listed && *view) {
      return std::unexpected(std::string(kRefusalPrefix) +
                             "the repository's config cannot be read, so which programs it "
                             "names is unknown");
    }
    settings = protected_program_settings(listed ? listing->stdout : std::string());
  } else {
    args = pinned;
  }
  args.insert(args.end(), command.args.begin(), command.args.end());
  if (command.kind == GitRunKind::Reads && shows_diffs(command.args)) {
    const auto at = args.end() - static_cast<std::ptrdiff_t>(command.args.size()) +
                    (command.args.front() == "stash" ? 2 : 1);
    args.insert(at, {"--no-ext-diff", "--no-textconv"});
  }
  if (!command.paths.empty()) {
    args.push_back("--");
    for (const auto& path : command.paths) args.push_back(path.text());
  }
  // The run ends with its caller's cancellation or with the host, whichever comes first.
  runtime::CancellationToken run_token;
  auto with_host = host_ending().on_cancel([run_token] { run_token.cancel(); });
  std::optional<runtime::CancelRegistration> with_caller;
  if (limits.cancel) with_caller = limits.cancel->on_cancel([run_token] { run_token.cancel(); });
  auto request = request_in(root.path(), limits, std::move(args));
  give_settings(request.env, settings);
  request.cancel = run_token;
  return platform::run_process(request);
}

}  // namespace zelk::services
