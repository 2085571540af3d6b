#pragma once
// The job result of a nested job, condensed from its child turn's answer.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "turn/nested_job.h"

namespace zelk::turn {

// The failed shape for a turn that answered an error; else the completed shape, whose
// output carries a note when the child left approvals open or stopped before finishing.
nlohmann::json nested_job_result(const PoolJob& job, const protocol::Answer& turn,
                                 std::uint64_t duration_ms);

// The "orchestration-job" payloads sent before and after the child turn.
nlohmann::json job_start_payload(const PoolJob& job);
nlohmann::json job_end_payload(const PoolJob& job, const nlohmann::json& result);

}  // namespace zelk::turn
