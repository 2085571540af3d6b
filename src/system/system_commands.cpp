#include "system/system_commands.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/service.h"
#include "json/text_parser.h"
#include "protocol/rendered_answer.h"
#include "system/persistence_status.h"
#include "system/system_report.h"
#include "version.h"

namespace zelk::system {

using protocol::Answer;
namespace {

// The same for the whole run and asked for often (front ends use it to tell the host is
// alive), so its text is written once and each answer only copies it.
Answer system_ping(const nlohmann::json&, core::CoreService&) {
  static const std::string text = zelk::json::dump_compact(nlohmann::json{
      {"app", "zelk"},
      {"version", kVersion},
      {"platform", host_platform()},
      {"host", "zelk-host"},
      {"shell", "electron"},
  });
  return protocol::rendered_answer(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Answered on the thread that reads requests: a front end that asks whether the host is alive
// is told so, whatever holds every worker.
protocol::QuickAnswer system_ping_quick(const nlohmann::json& args,
                                        const std::shared_ptr<core::CoreService>& core) {
  return system_ping(args, *core);
}

Answer system_tree(const nlohmann::json&, core::CoreService& core) {
  return build_system_tree(core);
}

Answer system_identify(const nlohmann::json&, core::CoreService& core) {
  nlohmann::json identity = identify_host(core);
  identity["product_entry"] = "electron+zelk-host";
  identity["host"] = "zelk-host";
  // Added beside the identity so a front end can tell the user that changes will not last.
  identity["persistence"] = persistence_status(core.services());
  return identity;
}

// A fixed description of this build that the front end reads to decide which views to
// offer.
Answer system_capabilities(const nlohmann::json&, core::CoreService&) {
  static const char* const kMethods[] = {
      "system.ping",
      "system.identify",
      "system.tree",
      "system.capabilities",
      "system.focus",
      "system.events",
      "operation.list",
      "operation.get",
      "operation.cancel",
      "workspace.list",
      "workspace.next",
      "workspace.previous",
      "workspace.create",
      "workspace.select",
      "workspace.rename",
      "workspace.close",
      "workspace.snapshot",
      "workspace.restore",
      "pane.create",
      "pane.split",
      "pane.close",
      "pane.focus",
      "pane.resize",
      "pane.resize_absolute",
      "pane.balance",
      "pane.maximize",
      "pane.swap",
      "pane.move",
      "pane.focus_direction",
      "terminal.spawn",
      "terminal.profiles",
      "terminal.profile.refresh",
      "terminal.list",
      "terminal.write",
      "terminal.metadata.update",
      "terminal.resize",
      "terminal.read",
      "terminal.restart",
      "terminal.kill",
      "surface.create",
      "surface.list",
      "surface.focus",
      "surface.split",
      "surface.send_key",
      "surface.write",
      "surface.resize",
      "surface.read",
      "surface.close",
  };
  nlohmann::json methods = nlohmann::json::array();
  for (const char* method : kMethods) methods.push_back(method);
  return nlohmann::json{
      {"methods", std::move(methods)},
      {"transport", nlohmann::json::array({"stdio-jsonrpc", "named_pipe"})},
      {"protocol_version", "v2"},
      {"host", "zelk-host"},
      {"shell", "electron"},
      {"features",
       {
           {"terminal", true},
           {"agentChat", true},
           {"ssh", true},
           {"notebook", true},
           {"notifications", true},
           {"changes", true},
           {"browser", true},
           {"mesh", true},
           {"voice", true},
           {"desktopCu", false},
           {"supervisorChat", true},
           {"autonomy", true},
           {"remoteExplorer", true},
           {"mobileLink", true},
           {"cloudDevice", true},
           {"semanticIndex", true},
           {"semanticEmbed", true},
           {"updater", true},
       }},
      {"main_path",
       nlohmann::json::array({"open_folder", "terminal", "agent_chat", "git", "mobile_link"})},
      {"mobileProtocol", 2},
      {"semanticEmbeddingModel", "hashing-tfidf-v1"},
      {"product_channel", "windows_beta"},
      {"product_label", "zelk Windows Beta"},
      {"mesh",
       {
           {"mode", "local-in-process"},
           {"federation", false},
           {"mesh_002_claim_not_complete", true},
           {"mesh_003_evidence_required", true},
       }},
  };
}

}  // namespace

std::string_view host_platform() {
  return "linux";
}

void add_system_commands(protocol::CommandTable& table,
                         const std::shared_ptr<core::CoreService>& core) {
  table.add("system_ping", protocol::bind(core, system_ping));
  table.add_quick("system_ping", protocol::bind_quick(core, system_ping_quick));
  table.add("system_tree", protocol::bind(core, system_tree));
  table.add("system_identify", protocol::bind(core, system_identify));
  table.add("system_capabilities", protocol::bind(core, system_capabilities));
}

}  // namespace zelk::system
