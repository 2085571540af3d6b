/*
 * Runs the session file through save, load, apply and verify in that order, each step working on
 * what the save left on disk. The first step that returns an error ends the run. Otherwise the
 * answer gathers a summary of the steps, and its `pass` depends on the load's `ok` and the
 * verification's `pass`.
 */
#include "session/selftest.h"

#include <nlohmann/json.hpp>

#include "session/apply.h"
#include "session/members.h"
#include "session/snapshot_file.h"
#include "session/verify.h"

namespace zelk::session {
namespace {

using nlohmann::json;

// The save merges these over the stored chrome and writes the result back to the store, so they
// outlast the run.
json default_chrome() {
  return json{{"agent_chat_column_open", true},   {"right_panel_open", false},
              {"primary_side_bar_visible", true}, {"activity_bar_visible", true},
              {"last_nav_view", "home"},          {"selftest", true}};
}

json save_request(const json& args) {
  // A request that is no object has no keys to set and goes on as it came.
  if (!args.is_object()) return args;
  json request = args;
  request["reason"] = "selftest";
  // Any `chrome` key, even null, keeps the default out.
  if (!request.contains("chrome")) request["chrome"] = default_chrome();
  return request;
}

}  // namespace

core::Result<json> run_selftest(core::CoreService& core, const std::filesystem::path& data_dir,
                                const json& args) {
  auto saved = save_session_snapshot(core, data_dir, save_request(args));
  if (!saved) return std::unexpected(saved.error());
  auto loaded = load_session_snapshot(core, data_dir);
  if (!loaded) return std::unexpected(loaded.error());
  // Empty arguments, so that chrome and active workspace come from the file just written.
  auto applied = apply_session_snapshot(core, data_dir, json::object());
  if (!applied) return std::unexpected(applied.error());
  auto verified = verify_session_snapshot(core, data_dir, json::object());
  if (!verified) return std::unexpected(verified.error());

  const json loaded_ok = member_or_null(*loaded, "ok");
  // A missing member reads as null, which does not equal true, so it counts as a failure. A failed
  // check still answers `ok` true; only `pass` tells the difference.
  const bool pass = member_or_null(*verified, "pass") == true && loaded_ok == true;
  const json& document = (*saved)["snapshot"];
  return json{
      {"apply",
       {{"active_workspace", member_or_null(*applied, "active_workspace")},
        {"missing_workspace", member_or_null(*applied, "missing_workspace")}}},
      {"loaded_ok", loaded_ok},
      {"note", pass ? "Selftest PASS — save/load/apply/verify round-trip OK (post-update "
                      "restore path)."
                    : "Selftest FAIL — see verify.issues"},
      {"ok", true},
      {"pass", pass},
      {"save",
       {{"path", member_or_null(*saved, "path")},
        {"schema", member_or_null(document, "schema")},
        {"reason", member_or_null(document, "reason")}}},
      {"verify", std::move(*verified)},
  };
}

}  // namespace zelk::session
