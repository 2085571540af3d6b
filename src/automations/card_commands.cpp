// automations_status, automations_sync, automations_tick and automations_decide.
#include <nlohmann/json.hpp>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "automations/due.h"
#include "automations/handlers.h"
#include "automations/status.h"
#include "automations/tick.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "platform/folder_lock.h"
#include "runtime/files.h"
#include "text/utf8.h"

namespace zelk::automations {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// None means that the arguments hold no usable text under this key; each caller decides whether
// that is an error or a default.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  return zelk::json::arg_string_any(args, {key});
}

Json current_status() {
  return daemon_status(platform::detect_login_start_mechanism());
}

// A root given to the sync is watched for good, so only an existing folder named by an
// absolute path gets in; what comes back is the root as it is registered.
std::expected<std::string, std::string> checked_sync_root(const std::string& root) {
  if (root.empty()) return std::unexpected("root cannot be empty");
  // The system calls stop at a NUL byte, so such a root would name another folder.
  if (root.find('\0') != std::string::npos) {
    return std::unexpected("root must not contain a NUL byte");
  }
  // A relative path would depend on the working directory of the process that reads the registry
  // later, so it is refused.
  if (!fs::path(root).is_absolute()) {
    return std::unexpected("root must be an absolute path: " + root);
  }
  // The error_code form reports a failed lookup through the status instead of throwing. The status
  // follows symbolic links, so a link to a folder passes both checks.
  std::error_code ec;
  const auto status = fs::status(root, ec);
  if (!fs::exists(status)) return std::unexpected("root does not exist: " + root);
  if (!fs::is_directory(status)) return std::unexpected("root is not a directory: " + root);
  return normalize_workspace_root(root);
}

// Reads, extends and writes the registry under the daemon folder's lock, so two syncs (in
// one host or two) never drop each other's roots.
std::expected<void, std::string> register_roots(core::CoreService& core,
                                                const std::optional<std::string>& root,
                                                const std::optional<std::string>& workspace,
                                                Instant now) {
  // The order matters: the folder must exist before it can be locked, and the registry is read
  // only once the lock is held. The lock object lives until the function returns, which keeps the
  // write under it too.
  const fs::path dir = daemon_state_dir();
  if (auto made = runtime::create_private_dirs(dir); !made) return std::unexpected(made.error());
  auto lock = platform::lock_folder(dir);
  if (!lock) return std::unexpected(lock.error());
  // A registry that is absent or does not parse counts as an empty list here, and the write at the
  // end puts a new file in its place.
  auto list = read_registry(dir / kRegistryFile).value_or(std::vector<RegisteredWorkspace>{});
  // A failure to list the workspaces is passed over, so the explicit root below is still
  // registered. Workspaces without a project path have no folder to watch and are left out.
  if (auto summaries = core::list_workspaces(core)) {
    for (const auto& summary : *summaries) {
      if (summary.project_path)
        register_workspace_root(list, *summary.project_path, summary.handle, now);
    }
  }
  if (root) register_workspace_root(list, *root, workspace.value_or("local"), now);
  return write_registry(dir / kRegistryFile, list);
}

// The first entry with this id decides. An unreadable registry and an unknown id both give none,
// which approve reports as an unknown root.
std::optional<std::string> registered_root_of(const std::string& workspace_id) {
  const auto list = read_registry(daemon_state_dir() / kRegistryFile);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    if (entry.workspace_id == workspace_id) return entry.root;
  }
  return std::nullopt;
}

Json refused(std::string error) {
  return Json{{"ok", false}, {"error", std::move(error)}};
}

// Checks the card against the automation as it is defined now and answers what to run; nothing is
// started here. A null result means the card's source key names no automation, while a refusal is
// an object with "ok" false and an error text.
Json approve(const ProposedAction& card, const std::optional<std::string>& root_arg) {
  const auto slug = automation_slug_from_source_key(card.source_key);
  if (!slug) return Json();  // the caller turns it into the error
  // A root passed by the caller wins over the registered one, so a workspace that is not in the
  // registry can still be approved.
  const auto root = root_arg ? root_arg : registered_root_of(card.workspace_id);
  if (!root) return refused("workspace root unknown \u2014 open the workspace and retry");
  // The definitions are loaded at approval time, so an automation removed, disabled or given a bad
  // schedule after its card was written is refused.
  const auto definitions = load_workspace_automations(*root);
  const auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const auto& d) { return d.slug == *slug; });
  if (found == definitions.end()) return refused("automation `" + *slug + "` is missing");
  if (!is_automation_runnable(*found)) {
    return refused("automation `" + *slug + "` is disabled or has an invalid schedule");
  }
  // The preset is null when the definition has none. The root is a path that may hold bytes
  // outside UTF-8, and the JSON library throws on those when it serialises, hence the lossy
  // decoding.
  return Json{{"ok", true},
              {"run", true},
              {"text", describe_automation(*found, card.created_at)},
              {"preset", found->preset ? Json(*found->preset) : Json()},
              {"root", text::decode_utf8_lossy(*root)}};
}

}  // namespace

protocol::Answer automations_status(AutomationsService&, const Json&) {
  return current_status();
}

// Registers the roots, ticks if the daemon seems to be idle, then drains the spool and answers the
// cards with the status. Registration comes first so that a tick made here can already see the new
// root.
protocol::Answer automations_sync(AutomationsService& service, const Json& args) {
  const Instant now = text::now_utc();
  std::optional<std::string> root = text_arg(args, "root");
  if (root) {
    auto checked = checked_sync_root(*root);
    if (!checked) return std::unexpected(protocol::Error::invalid_argument(checked.error()));
    root = std::move(*checked);
  }
  if (auto registered = register_roots(service.core(), root, text_arg(args, "workspace"), now);
      !registered) {
    return std::unexpected(protocol::Error(registered.error()));
  }
  // One instant serves the registration, the freshness test and the tick. A missing, unreadable or
  // stale heartbeat leads to a tick in this process, whose failure is ignored so that waiting
  // cards are still delivered.
  const auto heartbeat = read_heartbeat(daemon_state_dir() / kHeartbeatFile);
  if (!heartbeat || !is_heartbeat_fresh(*heartbeat, now)) (void)daemon_tick(now);
  Json cards = Json::array();
  // Draining after the tick lets cards it has just spooled go out in this answer. It also deletes
  // their files, so a later sync does not bring the same cards back.
  for (const auto& card : drain_spool(daemon_state_dir() / kSpoolFolder)) {
    cards.push_back(card_to_json_value(card));
  }
  return Json{{"cards", std::move(cards)}, {"status", current_status()}};
}

protocol::Answer automations_tick(AutomationsService&, const Json&) {
  auto fired = daemon_tick(text::now_utc());
  if (!fired) return std::unexpected(protocol::Error(fired.error()));
  return Json{{"fired", *fired}};
}

// The card comes whole from the caller and is parsed before the decision is looked at, so a
// malformed card fails even for "dismiss". Nothing is stored: "defer" and "dismiss" are only
// echoed with "run" false, and "approve" goes through approve.
protocol::Answer automations_decide(AutomationsService&, const Json& args) {
  const auto decision = text_arg(args, "decision");
  if (!decision) return std::unexpected(protocol::Error("decision required"));
  const Json* card_value = args.is_object() ? zelk::json::member(args, "card") : nullptr;
  if (!card_value) return std::unexpected(protocol::Error("card required"));
  auto card = card_from_json_value(*card_value);
  if (!card) return std::unexpected(protocol::Error(card.error()));
  if (*decision == "defer" || *decision == "dismiss") {
    return Json{{"ok", true}, {"run", false}, {"decision", *decision}};
  }
  if (*decision != "approve")
    return std::unexpected(protocol::Error("unknown decision: " + *decision));
  Json approved = approve(*card, text_arg(args, "root"));
  // Null is approve's sign for a card of another origin and becomes a protocol error; its refusals
  // pass through as ordinary answers.
  if (approved.is_null()) return std::unexpected(protocol::Error("not an automation card"));
  return approved;
}

}  // namespace zelk::automations
