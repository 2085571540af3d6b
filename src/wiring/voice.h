#pragma once
// Voice: speech is recognised in the front end's renderer, so the host only reports that
// arrangement and acknowledges finished transcripts. Nothing is kept between calls.
#include <nlohmann/json_fwd.hpp>

namespace zelk::wiring {

// `model_path` and `language` from `config` when it has the key, else from the arguments;
// they are echoed, not stored.
nlohmann::json voice_status(const nlohmann::json& args);
nlohmann::json acknowledge_voice_transcript(const nlohmann::json& args);

}  // namespace zelk::wiring
