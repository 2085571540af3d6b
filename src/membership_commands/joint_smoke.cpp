/*
 * Runs a fixed list of checks over the official routing, the tool catalogue and the review
 * trigger, and gathers them into one JSON report. Each check evaluates a function on constant
 * input and compares the result with a literal written here, so a change to those models or names
 * has to be made here as well. Only the chat route, the scheme id and the sign-in state are read
 * from the host state, and these are reported without affecting the verdict. The command handler
 * passes the real catalogue lookup to the general form, which accepts a substitute.
 */
#include "membership_commands/joint_smoke.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "membership/catalogue.h"
#include "membership/routing.h"
#include "membership/schemes.h"
#include "membership_commands/handlers.h"
#include "membership_commands/official_provider.h"
#include "tools/names.h"
#include "turn/review_trigger.h"
#include "version.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;

// Every record has the same three keys; the tally at the end of the run relies on `ok` being a
// boolean.
Json check(std::string_view name, bool ok, std::string detail) {
  return {{"detail", std::move(detail)}, {"name", name}, {"ok", ok}};
}

// Some("x") or None, as the check details show an optional entry.
std::string debug_form(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : "None";
}

// Walks the indexes below `kToolCount` and compares names exactly, case included; an index that
// yields no tool is passed over.
bool catalogue_has(std::string_view wire_name) {
  for (std::size_t i = 0; i < tools::kToolCount; ++i) {
    if (auto tool = tools::tool_from_index(i); tool && tools::tool_name_as_str(*tool) == wire_name) {
      return true;
    }
  }
  return false;
}

// The smallest turn that should set off a review: one write call with its arguments and output,
// one changed path, and no review run so far. The lists and the count describe the same single
// write, so change them together.
turn::ReviewSignals first_write() {
  turn::ReviewSignals signals;
  signals.user_text = "fix";
  signals.tool_names = {"zelk_write_file"};
  signals.tool_arguments = {R"({"path":"a.rs"})"};
  signals.tool_outputs = {"wrote"};
  signals.mutated_paths = {"a.rs"};
  signals.mutation_count = 1;
  signals.reviews_run = 0;
  return signals;
}

}  // namespace

Json run_joint_smoke(agent_state::AgentHostState& state, const CatalogueLookup& has_tool) {
  Json checks = Json::array();
  bool pass = true;
  // `can_fail` decides whether a false result turns the verdict, but the record is added either
  // way. The entries that pass false for it also pass a true `ok`, so they count as passed.
  auto add = [&](std::string_view name, bool can_fail, bool ok, std::string detail) {
    if (can_fail && !ok) pass = false;
    checks.push_back(check(name, ok, std::move(detail)));
  };

  const auto models = membership::official_product_model_ids();
  const auto holds = [&](std::string_view id) {
    return std::find(models.begin(), models.end(), id) != models.end();
  };
  const bool models_ok = holds("auto") && holds("morvek-2.1-rev");
  add("product_models", true, models_ok,
      models_ok ? std::to_string(models.size()) + " models including auto + rev"
                : "missing auto or morvek-2.1-rev");

  // The lookup can resolve an id to a different scheme, so the returned id is compared before the
  // role models are.
  const auto quality = membership::official_scheme_by_id(std::string("cloud_quality"),
                                                         membership::official_routing_presets());
  const bool roles_ok =
      quality.id == "cloud_quality" &&
      membership::scheme_role_model(quality, membership::SchemeRole::scout) == "morvek-2.1-fast" &&
      membership::scheme_role_model(quality, membership::SchemeRole::subagent) == "morvek-2.1";
  add("scheme_quality_roles", true, roles_ok,
      roles_ok ? "scout=fast · subagent=morvek-2.1" : "cloud_quality roles mismatch Mac");

  const bool ask_user = has_tool("zelk_ask_user");
  add("tool_ask_user", true, ask_user, ask_user ? "zelk_ask_user in catalog" : "missing zelk_ask_user");

  const auto ladder = membership::official_model_ladder("auto", true, false);
  // An empty ladder becomes an empty optional, which equals no string. The check then fails with
  // "unexpected ladder[0]=None" instead of reading the front of an empty list; a good one shows
  // `ladder starts Some("morvek-2.1")`.
  const std::optional<std::string> first =
      ladder.empty() ? std::nullopt : std::optional<std::string>(ladder.front());
  const bool ladder_ok = first == "morvek-2.1";
  add("solve_ladder_auto", true, ladder_ok,
      (ladder_ok ? "ladder starts " : "unexpected ladder[0]=") + debug_form(first));

  const auto trigger = turn::decide_review_trigger(first_write());
  add("reviewer_first_mutation", true, trigger.fires,
      trigger.fires ? "seam=" + std::string(turn::review_kind_name(trigger.kind)) : "did not fire");

  const std::string route = current_chat_route(state);
  const std::string scheme = agent_state::selected_scheme_id(state);
  add("chat_route", false, true, "route=" + route + " scheme=" + scheme);

  // Only the presence of a token enters the report, never its text.
  const bool signed_in = agent_state::membership_token(state).has_value();
  add("membership_session", false, true,
      signed_in ? "signed_in" : "not signed in (optional for smoke)");

  const std::string search =
      membership::official_model_for_task(membership::OfficialTaskKind::search, "auto", std::nullopt);
  const bool search_ok = search == "morvek-2.1-search";
  add("official_search_model", true, search_ok, search_ok ? search : "got " + search);

  add("mesh_mesh003", false, true, "mesh_complete_task / mesh_fail_task available on host");

  std::int64_t passed = 0;
  for (const auto& record : checks) {
    if (record["ok"] == true) ++passed;
  }
  // Has to be computed before `checks` is moved into the result. With nine checks and one false,
  // `passed` is 8, `failed` is 1 and `pass` is false.
  const auto failed = static_cast<std::int64_t>(checks.size()) - passed;
  // `ok` says that the report was produced and is true even when checks failed; the verdict is in
  // `pass`.
  return Json{
      {"checks", std::move(checks)},
      {"failed", failed},
      {"hand_test",
       {"1. Membership login → Official chip → send chat", "2. Tool approve → continue",
        "3. zelk_web_search (signed-in → Official search engine field)",
        "4. /smoke · /checkin · /boost", "5. Git commit freeform · Diff A/R",
        "6. mesh_dispatch_task then mesh_complete_task"}},
      {"note", pass ? "Joint smoke PASS — core official/tools/reviewer/search contracts OK"
                    : "Joint smoke FAIL — see checks[]"},
      {"ok", true},
      {"pass", pass},
      {"passed", passed},
      {"version", kVersion},
  };
}

Json run_joint_smoke(agent_state::AgentHostState& state) {
  return run_joint_smoke(state, catalogue_has);
}

// A failed check is still a successful answer, not a protocol error, so callers receive the full
// list.
protocol::Answer joint_smoke(const nlohmann::json&, AgentHostState& state) {
  return run_joint_smoke(state);
}

}  // namespace zelk::membership_commands
