/*
 * Answers both voice calls from their arguments and constants alone. The status echoes two
 * settings, looked up first in a nested "config" and then at the top level, and the
 * acknowledgement returns the transcript it was given.
 */
#include "wiring/voice.h"

#include <nlohmann/json.hpp>

#include "json/args.h"

namespace zelk::wiring {
namespace {

// The value under `key` in `config` when it has the key (whatever its type), else the
// arguments' own.
const nlohmann::json* voice_setting(const nlohmann::json& args, std::string_view key) {
  if (const auto* config = json::member(args, "config")) {
    // A value of the wrong type still wins: a number under config's "language" hides a top-level
    // "en", and the status then shows null.
    if (const auto* value = json::member(*config, key)) return value;
  }
  return json::member(args, key);
}

}  // namespace

// A setting that is not a string falls back to its own default, null for the language and an empty
// string for the model path.
nlohmann::json voice_status(const nlohmann::json& args) {
  const auto* model_path = voice_setting(args, "model_path");
  const auto* language = voice_setting(args, "language");
  return {{"active_device", nullptr},
          {"engine", "web-speech-ready"},
          {"hotkey_active", false},
          {"input_devices", nlohmann::json::array()},
          {"language", language && language->is_string() ? *language : nlohmann::json()},
          {"last_error", nullptr},
          {"listening", false},
          {"message", "Use Chromium Web Speech API in the renderer (VoiceIndicator)"},
          {"model_configured", true},
          {"model_path", model_path && model_path->is_string() ? *model_path : nlohmann::json("")},
          {"state", "ready"}};
}

// A missing destination becomes "chat" and a missing text an empty string, so the call has no
// failing case.
nlohmann::json acknowledge_voice_transcript(const nlohmann::json& args) {
  return {{"destination", json::arg_string_any(args, {"destination"}).value_or("chat")},
          {"message", "Transcript acknowledged"},
          {"ok", true},
          {"text", json::arg_string_any(args, {"text"}).value_or("")}};
}

}  // namespace zelk::wiring
