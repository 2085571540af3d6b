#pragma once
// task_evidence: where a task works, its branch, whether its tree is clean, a short diff
// summary, its last checkpoint, whether gh is signed in and the conversation's recent tool
// events. Changes nothing; every failure of git, gh or the store ends up inside the report.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "tasks/service.h"

namespace zelk::tasks {

protocol::Answer task_status_report(TaskService& service, const nlohmann::json& args);

}  // namespace zelk::tasks
