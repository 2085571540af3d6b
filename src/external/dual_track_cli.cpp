/*
 * Runs an installed command-line agent once on a prompt and turns whatever happens into a
 * DualTrackArm. The run normalizes the model, looks for the program, starts it in the given folder
 * under a time limit and a cancel token, then sorts the result into a status. No failure leaves as
 * a separate error: a missing program, a failed start, a timeout and a bad exit all come back as
 * an arm with success false and an error text.
 */
#include "external/dual_track_cli.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "external/peers.h"
#include "external/text_cuts.h"
#include "platform/process_runner.h"
#include "text/utf8.h"

namespace zelk::external {

namespace fs = std::filesystem;

std::optional<std::string> find_morvek_cli_binary() {
  for (const char* name : {"morvek", "xmorvek"}) {
    if (auto found = locate_cli_on_path(name)) return found;
  }
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the joined path would be relative and would be looked up under the
  // current folder, so the search ends here.
  if (!home || !*home) return std::nullopt;
  for (const char* relative : {".local/bin/morvek", ".npm-global/bin/morvek"}) {
    const auto candidate = fs::path(home) / relative;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
  }
  return std::nullopt;
}

std::string normalize_cli_model(std::string_view model) {
  const auto trimmed = text::trim_whitespace(model);
  if (trimmed.empty() || trimmed == "auto") return std::string(kDefaultDualTrackModel);
  return std::string(trimmed);
}

std::string find_agents_md(const std::string& workspace) {
  const fs::path base(workspace);
  // The workspace is tried before its parent, so a file in both places selects the workspace.
  for (const auto& candidate : {base, base / ".."}) {
    std::error_code ec;
    const bool has = fs::exists(fs::symlink_status(candidate / "AGENTS.md", ec)) ||
                     fs::exists(fs::symlink_status(candidate / "Agents.md", ec));
    if (!has) continue;
    // Resolving removes the ".." of the parent candidate: /a/b/.. becomes /a. If it fails, the
    // path is returned unresolved.
    const auto canonical = fs::canonical(candidate, ec);
    return text::decode_utf8_lossy(ec ? candidate.native() : canonical.native());
  }
  return workspace;
}

namespace {

constexpr std::size_t kArmOutputChars = 12000;

// The steady clock keeps the duration right when the system time is changed during a run.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

std::string combined_output(const platform::ProcessOutput& out) {
  if (text::trim_whitespace(out.stderr).empty()) return out.stdout;
  return out.stdout + "\n" + out.stderr;
}

}  // namespace

DualTrackArm run_dual_track_cli_arm(const std::string& prompt, std::string_view model,
                                    const std::string& folder, std::uint64_t timeout_secs,
                                    const runtime::CancellationToken& cancel) {
  const auto start = std::chrono::steady_clock::now();
  DualTrackArm arm;
  arm.arm = DualTrackArmKind::MorvekCli;
  arm.model = normalize_cli_model(model);
  // Captures by reference, so it returns the arm as filled in at the moment of the call; every
  // exit goes through it to get its duration.
  const auto finish = [&]() {
    arm.duration_ms = elapsed_ms(start);
    return arm;
  };
  const auto binary = find_morvek_cli_binary();
  if (!binary) {
    arm.status = "missing_cli";
    arm.error = "morvek / xmorvek binary not found on PATH or common install locations";
    return finish();
  }
  platform::ProcessRequest request;
  request.program = *binary;
  request.args = {"-p",
                  prompt,
                  "--model",
                  arm.model,
                  "--permission-mode",
                  "bypassPermissions",
                  "--dangerously-skip-permissions",
                  "--no-chrome"};
  // The limit is capped in the next step: 600 stays 600 seconds, while 90000 becomes 86400.
  request.cwd = fs::path(folder);
  // Seconds far beyond any real run would overflow the clock; a day is already forever here.
  request.timeout = std::chrono::seconds(std::min<std::uint64_t>(timeout_secs, 86400));
  request.cancel = cancel;
  // A long agent run that must not outlive a host killed meanwhile.
  request.ends_with_host = true;
  auto ran = platform::run_process(request);
  if (!ran) {
    // The token tells a cancel from a real start failure, since both arrive here as a failed
    // run_process.
    arm.status = cancel.cancelled() ? "failed" : "spawn_failed";
    arm.error = cancel.cancelled() ? "cancelled" : ran.error();
    return finish();
  }
  if (ran->timed_out) {
    arm.status = "timeout";
    arm.timed_out = true;
    // A timed-out arm keeps what was printed to stdout so far; stderr is left out.
    arm.output = cut_with_ellipsis(ran->stdout, kArmOutputChars);
    arm.error = "timed out after " + std::to_string(timeout_secs) + "s";
    return finish();
  }
  arm.output = cut_with_ellipsis(combined_output(*ran), kArmOutputChars);
  const bool answered = !text::trim_whitespace(combined_output(*ran)).empty();
  // Exit code 0 is not enough: a run that printed only whitespace fails with "exit Some(0)". An
  // absent exit code never equals 0, so it also fails, as "exit None".
  if (ran->exit_code == 0 && answered) {
    arm.status = "completed";
    arm.success = true;
  } else {
    arm.status = "failed";
    arm.error = ran->exit_code ? "exit Some(" + std::to_string(*ran->exit_code) + ")"
                               : std::string("exit None");
  }
  return finish();
}

}  // namespace zelk::external
