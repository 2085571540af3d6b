/*
 * Condenses a child turn's answer into a flat job record and builds the event payloads sent around
 * it. Values are read from loosely typed JSON through helpers that fall back to a default, so a
 * missing or mistyped member leads to a failed job or a null field, not an exception. The end
 * payload extends the start payload and takes its state from the finished result, so the result
 * must be built first.
 */
#include "turn/nested_job_result.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace zelk::turn {
namespace {

// Nobody answers a job's question: its child cannot go on, and the job is over.
constexpr std::string_view kAskedUserError =
    "the child stopped to ask the user a question, which a job cannot wait for";

// An absent stop reason reads as empty text, which is not in this list, so such a child counts as
// unfinished.
constexpr std::array<std::string_view, 4> kFinishingStops = {"manual", "tool_use", "end_turn",
                                                             "completed"};

std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

std::size_t entries(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? it->size() : 0;
}

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  // A turn receipt may be present without being an object, for instance null; this test makes that
  // read as no error text.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json member_or_null(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? *it : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json nested_job_result(const PoolJob& job, const protocol::Answer& turn,
                                 std::uint64_t duration_ms) {
  nlohmann::json result = {{"job_id", job.job_id},
                           {"conversation_id", job.conversation_id},
                           {"label", job.label},
                           {"subagent", job.subagent},
                           {"duration_ms", duration_ms}};
  // The failed shape ends here: keys such as stop_reason and child_finished are absent, so readers
  // must not count on them.
  if (!turn) {
    result["success"] = false;
    result["output"] = "";
    result["error"] = turn.error().text;
    return result;
  }
  const nlohmann::json& r = turn->is_object() ? *turn : nlohmann::json::object();
  const std::string reply = text_or(r, "reply", "");
  // Sources are tried in order and the first text found wins: the turn's own error, the receipt's,
  // then the unanswered question.
  std::optional<std::string> error = optional_text(r, "error");
  // A model error the turn could not explain still failed the child: its own text is the
  // job's error then.
  if (!error) error = optional_text(r.value("turn_receipt", nlohmann::json::object()), "error");
  if (!error && entries(r, "pending_questions") > 0) error = std::string(kAskedUserError);
  const auto cancelled_it = r.find("cancelled");
  const bool cancelled =
      cancelled_it != r.end() && cancelled_it->is_boolean() && cancelled_it->get<bool>();
  const std::size_t pending = entries(r, "pending_approvals");
  const std::size_t tool_results = entries(r, "tool_results");
  const std::string stop_reason = text_or(r, "stop_reason", "");
  const bool finishing = std::find(kFinishingStops.begin(), kFinishingStops.end(), stop_reason) !=
                         kFinishingStops.end();

  bool success = false;
  std::string output = reply;
  // Success also needs something to show: a finishing stop with no reply and no tool results still
  // fails, with a null error.
  if (!cancelled && !error && pending == 0 && finishing) {
    success = tool_results > 0 || !reply.empty();
  } else {
    // A reply of Done with two open approvals and stop reason end_turn becomes a failed job whose
    // output is Done plus this note, and whose error stays null.
    if (pending > 0) {
      output += "\n\n[orch] " + std::to_string(pending) +
                " tool approval(s) still open after auto_handle \u2014 job incomplete";
    }
    // No stop note is added when an error is set, since the error field already gives the cause.
    if (!finishing && !error) {
      output +=
          "\n\n[orch] child stopped with stop_reason=" + stop_reason + " \u2014 job incomplete";
    }
  }
  result["success"] = success;
  result["output"] = output;
  result["error"] = error ? nlohmann::json(*error) : nlohmann::json(nullptr);
  result["stop_reason"] = stop_reason;
  // Reflects the stop reason alone, so it can be true in a job that failed.
  result["child_finished"] = finishing;
  result["pending_approvals"] = pending;
  result["tool_results_count"] = tool_results;
  result["extremity"] = member_or_null(r, "extremity");
  return result;
}

nlohmann::json job_start_payload(const PoolJob& job) {
  return {{"run_id", job.run_id},
          {"job_id", job.job_id},
          {"label", job.label},
          {"subagent", job.subagent},
          {"conversation_id", job.conversation_id},
          {"phase", job.phase},
          {"state", "running"}};
}

nlohmann::json job_end_payload(const PoolJob& job, const nlohmann::json& result) {
  nlohmann::json payload = job_start_payload(job);
  const auto success = result.find("success");
  // Only a boolean true completes the job; a missing or mistyped member reports it as failed.
  const bool ok = success != result.end() && success->is_boolean() && success->get<bool>();
  payload["state"] = ok ? "completed" : "failed";
  payload["duration_ms"] = member_or_null(result, "duration_ms");
  payload["error"] = member_or_null(result, "error");
  return payload;
}

}  // namespace zelk::turn
