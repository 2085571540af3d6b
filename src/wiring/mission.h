#pragma once
// Mission checks: a goal counts as reached only through checks observed on this machine
// (paths that exist, files that are not empty, clean git working trees). A mission without
// checks is never complete.
#include <nlohmann/json_fwd.hpp>

#include "services/path_policy.h"

namespace zelk::wiring {

// The request's arguments: the mission is `input` when it has `predicates`, else `goal`
// when present, else the arguments themselves. Never fails: a problem is a failed check.
// A git check runs only in a root `policy` admits.
nlohmann::json verify_mission_predicates(const nlohmann::json& args,
                                         const services::PathPolicy& policy);

}  // namespace zelk::wiring
