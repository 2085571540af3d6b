// Running a browser program: each step as an agent browser tool call, pauses on this thread.
#include "wiring/browser_program.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "json/args.h"
#include "json/text_parser.h"
#include "system/system_report.h"
#include "wiring/agent_browser_tools.h"

namespace zelk::wiring {
namespace {

// The step limit when the caller gives none; a given limit may go up to the maximum below.
constexpr std::uint64_t kDefaultMaxSteps = 64;
constexpr std::uint64_t kMaxSteps = 128;
constexpr std::uint64_t kMaxPauseMs = 30000;
constexpr std::uint64_t kDefaultPauseMs = 500;
constexpr double kDefaultScrollDy = 400;

struct StepOutcome {
  BrowserToolOutcome outcome;
  // Kept apart from the error because a cancelled step ends the program even when errors are to be
  // passed over.
  bool cancelled = false;
};

std::uint64_t pause_milliseconds(const nlohmann::json& args) {
  const nlohmann::json* value = json::member(args, "timeout_ms");
  // `ms` is read only when `timeout_ms` is absent; an unreadable `timeout_ms` gives the default,
  // not `ms`. A pause of 0 becomes 1 and 60000 becomes 30000.
  if (value == nullptr) value = json::member(args, "ms");
  auto ms = json::value_as_u64(value);
  if (!ms) return kDefaultPauseMs;
  return std::clamp<std::uint64_t>(*ms, 1, kMaxPauseMs);
}

StepOutcome pause(const nlohmann::json& args, const runtime::CancellationToken* cancel) {
  const std::chrono::milliseconds ms(pause_milliseconds(args));
  if (cancel != nullptr) {
    // With a token the wait ends early on cancellation and the step reports that; without one the
    // thread sleeps the full time.
    if (cancel->wait_for(ms)) return {std::unexpected("cancelled"), true};
  } else {
    std::this_thread::sleep_for(ms);
  }
  return {"slept " + std::to_string(ms.count()) + "ms"};
}

// A whole number goes on as an integer, so the command's reply shows it as the step gave it.
nlohmann::json scroll_delta_value(const nlohmann::json& args) {
  const nlohmann::json* dy = json::member(args, "dy");
  const double value = dy != nullptr && dy->is_number() ? dy->get<double>() : kDefaultScrollDy;
  // The bound lies just under 2^53, where doubles still hold every whole number, so the cast is
  // exact. 400.0 goes on as 400, 12.5 stays a double, and NaN and infinity fail the test and skip
  // the cast.
  if (std::trunc(value) == value && std::abs(value) < 9.0e15) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

StepOutcome run_step(WiringService& s, const BrowserStep& step,
                     const runtime::CancellationToken* cancel) {
  const std::string& action = step.action;
  auto tool = [&](std::string_view name, const nlohmann::json& args) {
    // Leaves `cancelled` false even if the tool was interrupted; the check before the next step
    // then notices the stop.
    return StepOutcome{run_agent_browser_tool(s, name, args, cancel)};
  };
  if (action == "navigate") return tool("zelk_browser_navigate", step.args);
  if (action == "click") return tool("zelk_browser_click", step.args);
  if (action == "fill" || action == "type") return tool("zelk_browser_type", step.args);
  if (action == "eval") return tool("zelk_browser_eval", step.args);
  if (action == "snapshot") return tool("zelk_browser_snapshot", step.args);
  if (action == "wait") return pause(step.args, cancel);
  // The bridge runs no page scripts, so a scroll is the scroll command itself.
  if (action == "scroll")
    return tool("browser_scroll", {{"delta_y", scroll_delta_value(step.args)}});
  // An unknown action fails its own step only, so with `stop_on_error` off the steps after it
  // still run.
  return {std::unexpected("unsupported run action '" + action + "'")};
}

std::uint64_t max_steps(const nlohmann::json& args) {
  auto given = json::arg_u64_any(args, {"max_steps"});
  if (!given) return kDefaultMaxSteps;
  // 0 becomes 1 and 500 becomes 128.
  return std::clamp<std::uint64_t>(*given, 1, kMaxSteps);
}

}  // namespace

std::expected<std::string, std::string> run_browser_program(
    WiringService& s, const nlohmann::json& args, const runtime::CancellationToken* cancel) {
  const bool stop_on_error = json::arg_bool_any(args, {"stop_on_error"}, true);
  const std::uint64_t limit = max_steps(args);
  auto parsed = parse_browser_steps(args);
  // Bad or empty steps are returned as an error before anything runs. Once steps run, failures are
  // reported inside the JSON text instead.
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<BrowserStep>& steps = *parsed;
  if (steps.empty()) return std::unexpected("browser.run: missing steps or script");
  // Steps past the limit are dropped, and `steps_total` counts what is left: 200 steps under the
  // default limit give 64.
  if (steps.size() > limit) steps.resize(limit);

  nlohmann::json records = nlohmann::json::array();
  std::optional<std::size_t> failed_at;
  std::string last_snapshot;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A stopped turn runs no further step; the one it interrupts is reported as failed.
    StepOutcome step = cancel != nullptr && cancel->cancelled()
                           ? StepOutcome{std::unexpected("cancelled"), true}
                           : run_step(s, steps[i], cancel);
    nlohmann::json record = {
        {"action", steps[i].action}, {"index", i}, {"ok", step.outcome.has_value()}};
    if (step.outcome) {
      // Copied, since the next line moves the text into the record; a later snapshot replaces an
      // earlier one.
      if (steps[i].action == "snapshot") last_snapshot = *step.outcome;
      record["result"] = std::move(*step.outcome);
    } else {
      record["error"] = std::move(step.outcome.error());
      // Overwritten by each failure: with `stop_on_error` off and steps 1 and 3 failing, the reply
      // says 3.
      failed_at = i;
    }
    records.push_back(std::move(record));
    // An empty optional never equals an index, and an earlier failure holds a smaller one, so only
    // a failure of this very step stops the loop.
    if (step.cancelled || (failed_at == i && stop_on_error)) break;
  }

  // Counted before the records are moved into the result.
  const std::size_t executed = records.size();
  nlohmann::json result = {{"engine", "browser-bridge"},
                           {"ok", !failed_at.has_value()},
                           {"platform", system::host_platform_name()},
                           {"results", std::move(records)},
                           {"steps_executed", executed},
                           {"steps_total", steps.size()}};
  if (failed_at) result["failed_at"] = *failed_at;
  if (!last_snapshot.empty()) result["snapshot"] = std::move(last_snapshot);
  return json::dump_compact(result);
}

}  // namespace zelk::wiring
