// membership_settings_sync_pull and _push (also named membership_cloud_settings_*): the
// member's non-secret settings kept in the maker's cloud. Secrets never travel.
#include <nlohmann/json.hpp>

#include "agent_state/membership_access.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "json/text_parser.h"
#include "membership/cloud_reads.h"
#include "membership/cloud_request.h"
#include "membership/device_label.h"
#include "membership_commands/handlers.h"
#include "membership_commands/settings_secrets.h"
#include "membership_commands/stored_entries.h"
#include "system/system_report.h"
#include "text/rfc3339.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;
namespace ids = membership;

struct PushArgs {
  bool merge = true;
  std::optional<std::string> preferred_model;
  std::string device_id;
  // Points into the command's arguments and owns nothing, so the arguments must outlive this
  // struct. Null when no settings were passed, which makes the push start from the cloud's copy.
  const Json* settings = nullptr;
};

PushArgs read_push_args(const Json& args) {
  PushArgs read;
  // A merge that is not a boolean, such as 0 or the text "false", is ignored and the default true
  // stays.
  if (const Json* merge = json::member(args, "merge"); merge && merge->is_boolean()) {
    read.merge = merge->get<bool>();
  }
  read.preferred_model = json::arg_string_any(args, {"preferred_model", "preferredModel", "model"});
  // Without an id in the arguments the device is named by the platform name, a hyphen and the host
  // label.
  read.device_id = json::arg_string_any(args, {"device_id", "deviceId"})
                       .value_or(std::string(system::host_platform_name()) + "-" +
                                 membership::device_host_label());
  read.settings = json::member(args, "settings");
  return read;
}

// Starts from the raw settings, so members this host has no field for are kept, and then writes
// the managed fields over them.
Json push_body(const membership::CloudPrefs& prefs, bool merge) {
  Json body;
  if (prefs.raw.is_object()) {
    body = prefs.raw;
  } else {
    // A raw value that is not an object, such as an array, cannot take named members; it is
    // dropped and the body is built from the typed fields.
    body = {{"schemaVersion", prefs.schema_version},
            {"preferredModel", zelk::json::from_optional(prefs.preferred_model)},
            {"deviceId", zelk::json::from_optional(prefs.device_id)}};
  }
  body["merge"] = merge;
  body["schemaVersion"] = prefs.schema_version;
  body["updatedAt"] = prefs.updated_at.value_or(
      text::format_rfc3339(text::now_utc(), text::FractionDigits::Millis, text::UtcSuffix::Z));
  // With no preferred model set, a preferredModel already in the raw settings is left standing.
  if (prefs.preferred_model) body["preferredModel"] = *prefs.preferred_model;
  // Runs last, when the body is complete, so the caller's settings, the pulled ones and the fields
  // written above all pass through it. A member added after this step would be sent unstripped.
  strip_secret_keys(body);
  return body;
}

}  // namespace

protocol::Answer settings_sync_pull(const nlohmann::json&, AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) return std::unexpected(std::string("not signed in"));
  auto prefs = membership::pull_cloud_settings(state.membership.official_api_base(), *token);
  if (!prefs) return std::unexpected(prefs.error());
  // Settings without a preferred model leave the stored entry as it was. The result of the write
  // is dropped, so the pull still succeeds when the store refuses it.
  if (prefs->preferred_model) {
    (void)put_entry(*state.lock_credentials(), ids::kCloudPreferredModel,
                    credentials::CredentialKind::generic, *prefs->preferred_model);
  }
  return Json{{"note", "Pulled non-secret cloud settings (no API keys)."},
              {"ok", true},
              {"preferred_model", zelk::json::from_optional(prefs->preferred_model)},
              {"settings", membership::write_cloud_prefs(*prefs)},
              {"updated_at", zelk::json::from_optional(prefs->updated_at)}};
}

protocol::Answer settings_sync_push(const nlohmann::json& args, AgentHostState& state) {
  const auto token = agent_state::membership_token(state);
  if (!token) return std::unexpected(std::string("not signed in"));
  const PushArgs read = read_push_args(args);
  const std::string api_base = state.membership.official_api_base();

  membership::CloudPrefs prefs;
  // Settings in the arguments are used without asking the cloud. Otherwise the cloud's copy is
  // pulled and sent back with the changes below; if that pull fails, the push goes on from blank
  // settings and does not report the pull's error.
  if (read.settings) {
    prefs.schema_version = 1;
    prefs.preferred_model = read.preferred_model;
    prefs.raw = *read.settings;
  } else if (auto pulled = membership::pull_cloud_settings(api_base, *token)) {
    prefs = std::move(*pulled);
  } else {
    prefs = membership::CloudPrefs{};
    prefs.schema_version = 0;
  }
  // A model named in the arguments replaces the pulled one; without it the pulled one stays.
  if (read.preferred_model) prefs.preferred_model = read.preferred_model;
  prefs.device_id = read.device_id;
  // Raises the 0 of the blank case, or a lower pulled version, to 1; a pulled 3 stays 3.
  if (prefs.schema_version < 1) prefs.schema_version = 1;

  membership::CloudCall call;
  call.method = "PUT";
  call.url = membership::cloud_url(api_base, "/api/membership/settings/sync");
  call.token = *token;
  call.auth_lines = 2;
  call.accept = "application/json";
  call.json_body = zelk::json::dump_compact(push_body(prefs, read.merge));
  call.total_timeout = std::chrono::seconds(25);
  auto answer = membership::send_cloud_call_for_json(call, true);
  if (!answer) return std::unexpected(answer.error());
  // The reply is built from what the service answered, not from what was sent, so a merge done
  // there shows in it. The settings may sit under "settings" or be the answer itself.
  const Json* settings = json::member(*answer, "settings");
  const auto stored = membership::read_cloud_prefs(settings ? *settings : *answer);
  return Json{{"note", "Pushed non-secret cloud settings (keys stripped)."},
              {"ok", true},
              {"preferred_model", zelk::json::from_optional(stored.preferred_model)},
              {"settings", membership::write_cloud_prefs(stored)}};
}

}  // namespace zelk::membership_commands
