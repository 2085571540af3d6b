#pragma once
// Save, load, apply and verify in a row: whether the restore path after an update holds.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>

#include "core/service.h"

namespace zelk::session {

// Overwrites the file with a save whose reason is "selftest" (with a default chrome when
// the arguments bring none). Answers {"apply", "loaded_ok", "note", "ok", "pass", "save",
// "verify"}; fails with the first failing step's text.
core::Result<nlohmann::json> run_selftest(core::CoreService& core,
                                          const std::filesystem::path& data_dir,
                                          const nlohmann::json& args);

}  // namespace zelk::session
