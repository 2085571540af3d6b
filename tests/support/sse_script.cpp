/*
 * Builds the scripts the loopback provider plays by wrapping JSON deltas as server-sent events.
 * The streamed replies share one order: content or tool-call deltas, an empty delta carrying the
 * finish reason, then the [DONE] event. The whole answer skips that framing and goes out as one
 * plain JSON body.
 */
#include "support/sse_script.h"

#include <nlohmann/json.hpp>

namespace zelk::testing {

using nlohmann::json;

std::string chunk(const json& delta) {
  return chunk(delta, nullptr);
}

std::string chunk(const json& delta, const json& finish) {
  const json doc = {
      {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
  // The blank line ends the event; dump() escapes newlines inside strings, so the JSON stays on
  // one data line.
  return "data: " + doc.dump() + "\n\n";
}

std::string done_chunk() {
  return "data: [DONE]\n\n";
}

ScriptedCall::ScriptedCall(std::string id, std::string name, std::string arguments)
    : id(std::move(id)), name(std::move(name)), arguments(std::move(arguments)) {}

// Without this overload a string literal would convert equally well to std::string and to json,
// and the call would be ambiguous.
ScriptedCall::ScriptedCall(std::string id, std::string name, const char* arguments)
    : ScriptedCall(std::move(id), std::move(name), std::string(arguments)) {}

ScriptedCall::ScriptedCall(std::string id, std::string name, const json& arguments)
    : ScriptedCall(std::move(id), std::move(name), arguments.dump()) {}

ProviderScript text_reply(const std::string& text) {
  return text_parts_reply({text});
}

ProviderScript text_parts_reply(const std::vector<std::string>& parts) {
  std::vector<std::string> chunks;
  for (const auto& part : parts) chunks.push_back(chunk({{"content", part}}));
  // Empty parts still give a complete stream: just this finish and the end event.
  chunks.push_back(chunk(json::object(), "stop"));
  chunks.push_back(done_chunk());
  return ProviderScript::sse(std::move(chunks));
}

ProviderScript calls_reply(const std::vector<ScriptedCall>& calls) {
  json list = json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The arguments travel as a JSON string, not a nested object: {"a":1} is sent as "{\"a\":1}".
    list.push_back({{"index", i},
                    {"id", calls[i].id},
                    {"type", "function"},
                    {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments}}}});
  }
  return ProviderScript::sse(
      {chunk({{"tool_calls", list}}), chunk(json::object(), "tool_calls"), done_chunk()});
}

ProviderScript call_reply(const std::string& id, const std::string& name,
                          const std::string& arguments) {
  return calls_reply({{id, name, arguments}});
}

ProviderScript completion_reply(const std::string& text) {
  ProviderScript script;
  script.headers = {{"content-type", "application/json"}};
  const json message = {{"role", "assistant"}, {"content", text}};
  const json choice = {{"index", 0}, {"message", message}};
  script.chunks = {json{{"choices", json::array({choice})}}.dump()};
  return script;
}

}  // namespace zelk::testing
