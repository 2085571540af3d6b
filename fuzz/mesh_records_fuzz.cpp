// libFuzzer target for the mesh records (built by scripts/fuzz): a JSON list of mesh commands,
// each [command, arguments] as the front end and the agents' mesh tools send them, run on a
// fresh mesh. Every answer must be whole UTF-8, every refusal must say why, and the records
// must keep their forms: tracker times end in +00:00, engine times in Z, a task's status is
// claimed, completed or failed, and an evidence score is at most 5.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fail.h"
#include "json/text_parser.h"
#include "mesh/commands.h"
#include "mesh/host_state.h"

namespace {

using nlohmann::json;
namespace mesh = zelk::mesh;

constexpr std::size_t kMaxCommands = 24;

using zelk::fuzzing::fail;

std::string strict_text(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception& e) {
    fail("answer is not whole UTF-8", e.what());
  }
  return {};
}

void check_time(const json& record, const char* key, std::string_view suffix) {
  const auto found = record.find(key);
  if (found == record.end() || found->is_null()) return;
  if (!found->is_string() || !found->get<std::string>().ends_with(suffix)) {
    fail("record time out of form", record.dump());
  }
}

void check_engine_records(const json& records) {
  if (!records.is_array()) fail("records are no list", records.dump());
  for (const auto& record : records) check_time(record, "created_at", "Z");
}

json run(mesh::MeshHostState& state, std::string_view cmd, const json& args) {
  auto outcome = mesh::handle_mesh_request(state, cmd, args);
  if (!outcome) return nullptr;
  if (!*outcome) {
    if (outcome->error().empty()) fail(std::string(cmd).c_str(), "empty error text");
    return nullptr;
  }
  (void)strict_text(**outcome);
  return **outcome;
}

void check_state(mesh::MeshHostState& state) {
  const json tasks = run(state, "mesh_list_tasks", json::object());
  for (const auto& task : tasks.at("tasks")) {
    const std::string status = task.at("status").get<std::string>();
    if (status != "claimed" && status != "completed" && status != "failed") {
      fail("task status", task.dump());
    }
    check_time(task, "claimed_at", "+00:00");
    check_time(task, "updated_at", "+00:00");
  }
  check_engine_records(run(state, "mesh_board_messages", json::object()));
  check_engine_records(run(state, "mesh_dispatch_log", json::object()));
  check_engine_records(run(state, "mesh_list_peers", json::object()));
  const json loop = run(state, "mesh_loop_stop", json::object());
  for (const auto& round : loop.at("rounds")) {
    check_time(round, "started_at", "Z");
    check_time(round, "completed_at", "Z");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = zelk::json::parse_text(text);
  if (!value || !value->is_array()) return 0;
  auto state = mesh::init_local_mesh();
  std::size_t count = 0;
  for (const auto& request : *value) {
    if (++count > kMaxCommands) break;
    if (!request.is_array() || request.empty() || !request[0].is_string()) continue;
    const std::string cmd = request[0].get<std::string>();
    const json args = request.size() > 1 ? request[1] : json::object();
    const json answer = run(*state, cmd, args);
    if (cmd == "mesh_validate_evidence" && answer.is_object() && answer.value("score", 0U) > 5) {
      fail("evidence score over 5", answer.dump());
    }
  }
  check_state(*state);
  return 0;
}
