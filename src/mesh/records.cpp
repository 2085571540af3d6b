/*
 * Turns the mesh records into JSON and their errors and times into text. The converters nest: a
 * loop converts its rounds, and a round converts its task and dispatches, so a change to an inner
 * record's keys shows in the outer ones too. Engine times pass through one helper, which keeps
 * their format the same in all the records.
 */
#include "mesh/records.h"

#include "json/optional_value.h"

namespace zelk::mesh {
namespace {

using nlohmann::json;

// These words go into the JSON, so renaming one changes the output. The return after the switch
// handles a value outside the enumerators; having no default label lets a compiler warn when a new
// enumerator is left out.
std::string_view post_kind_name(MeshPostKind kind) {
  switch (kind) {
    case MeshPostKind::Note:
      return "Note";
    case MeshPostKind::Task:
      return "Task";
    case MeshPostKind::Result:
      return "Result";
    case MeshPostKind::Error:
      return "Error";
  }
  return "Note";
}

// Built like post_kind_name, with "Pending" as the answer for a value outside the enumerators.
std::string_view round_status_name(MeshRoundStatus status) {
  switch (status) {
    case MeshRoundStatus::Pending:
      return "Pending";
    case MeshRoundStatus::Dispatched:
      return "Dispatched";
    case MeshRoundStatus::Completed:
      return "Completed";
    case MeshRoundStatus::Failed:
      return "Failed";
  }
  return "Pending";
}

// Each prefix carries its own colon and space, so fmt_mesh_error can simply join: a Registry error
// with "peer id cannot be empty" reads "Registry error: peer id cannot be empty".
std::string_view error_prefix(MeshErrorKind kind) {
  switch (kind) {
    case MeshErrorKind::Registry:
      return "Registry error: ";
    case MeshErrorKind::Board:
      return "Board error: ";
    case MeshErrorKind::Dispatch:
      return "Dispatch error: ";
    case MeshErrorKind::Loop:
      return "Loop coordination error: ";
    case MeshErrorKind::Federation:
      return "Federation error: ";
    case MeshErrorKind::Internal:
      return "Internal error: ";
  }
  return "Internal error: ";
}

}  // namespace

std::string fmt_mesh_error(const MeshError& error) {
  return std::string(error_prefix(error.kind)) + error.message;
}

std::string mesh_time_text(Time t) {
  return text::format_rfc3339(t, text::FractionDigits::Auto, text::UtcSuffix::Z);
}

// Reads the clock itself, unlike mesh_time_text, which formats a time it is given.
std::string tracker_now_text() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

json to_json(const MeshPeer& p) {
  // Each inner pair starts with a string, which is why nlohmann builds an object from the list and
  // not an array. The endpoint key is written whether or not the peer has an endpoint.
  return json{{"id", p.id},
              {"name", p.name},
              {"role", p.role},
              {"capabilities", p.capabilities},
              {"endpoint", zelk::json::from_optional(p.endpoint)},
              {"online", p.online},
              {"registered_at", mesh_time_text(p.registered_at)},
              {"last_seen_at", mesh_time_text(p.last_seen_at)}};
}

json to_json(const MeshTask& t) {
  return json{{"id", t.id},
              {"title", t.title},
              {"payload", t.payload},
              {"capability", zelk::json::from_optional(t.capability)},
              {"created_at", mesh_time_text(t.created_at)}};
}

json to_json(const MeshDispatch& d) {
  return json{{"task_id", d.task_id},
              {"target", d.target},
              {"accepted", d.accepted},
              {"error", zelk::json::from_optional(d.error)},
              {"created_at", mesh_time_text(d.created_at)}};
}

json to_json(const MeshBoardPost& p) {
  return json{{"id", p.id},
              {"kind", post_kind_name(p.kind)},
              {"author", p.author},
              {"content", p.content},
              {"topic", zelk::json::from_optional(p.topic)},
              {"created_at", mesh_time_text(p.created_at)}};
}

json to_json(const MeshLoopRound& r) {
  // Starting from json::array() makes a round without dispatches give []; a default json value
  // would give null.
  json dispatches = json::array();
  for (const auto& d : r.dispatches) dispatches.push_back(to_json(d));
  // completed_at stays null until the round has an end time. Both arms of the choice are wrapped
  // in json because a string and a null have no common type otherwise.
  return json{
      {"index", r.index},
      {"task", to_json(r.task)},
      {"status", round_status_name(r.status)},
      {"dispatches", std::move(dispatches)},
      {"result", zelk::json::from_optional(r.result)},
      {"error", zelk::json::from_optional(r.error)},
      {"started_at", mesh_time_text(r.started_at)},
      {"completed_at", r.completed_at ? json(mesh_time_text(*r.completed_at)) : json(nullptr)}};
}

json to_json(const MeshLoopState& l) {
  // As with dispatches, a loop that has not run yet gives [] for its rounds.
  json rounds = json::array();
  for (const auto& r : l.rounds) rounds.push_back(to_json(r));
  return json{{"active", l.active},
              {"iteration", l.iteration},
              {"peer_count", l.peer_count},
              {"max_rounds", l.max_rounds},
              {"current_goal", zelk::json::from_optional(l.current_goal)},
              {"rounds", std::move(rounds)}};
}

}  // namespace zelk::mesh
