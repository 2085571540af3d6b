#include "protocol/wire.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "protocol/rendered_answer.h"

namespace zelk::protocol {

namespace {

// {"id":<id>,"ok":true,"result":
std::string success_head(std::string_view id) {
  return "{\"id\":" + json::dump_compact(nlohmann::json(std::string(id))) +
         ",\"ok\":true,\"result\":";
}

}  // namespace

std::string serialize_host_response(std::string_view id, const Answer& answer) {
  // Written by hand: the response keeps its declared member order, unlike map objects.
  if (answer) {
    std::string line = success_head(id);
    if (const auto text = rendered_text(*answer)) {
      line.reserve(line.size() + text->size() + 1);
      line += *text;
    } else {
      line += json::dump_compact(*answer);
    }
    line += '}';
    return line;
  }
  std::string line = "{\"id\":";
  line += json::dump_compact(nlohmann::json(std::string(id)));
  line += ",\"ok\":false,\"error\":";
  line += json::dump_compact(nlohmann::json(answer.error().text));
  line += '}';
  return line;
}

void write_host_response(EventSink& sink, std::string_view id, const Answer& answer) {
  const auto text = answer ? rendered_text(*answer) : std::nullopt;
  if (!text) {
    sink.write_line(serialize_host_response(id, answer));
    return;
  }
  const std::string head = success_head(id);
  const std::string_view parts[] = {head, *text, "}"};
  sink.write_line_parts(parts);
}

std::string serialize_host_event(std::string_view name, const nlohmann::json& payload) {
  std::string line = "{\"event\":";
  line += json::dump_compact(nlohmann::json(std::string(name)));
  line += ",\"payload\":";
  line += json::dump_compact(payload);
  line += '}';
  return line;
}

std::string serialize_invalid_request(std::string_view reader_message) {
  nlohmann::json answer = {
      {"error", "invalid request JSON: " + std::string(reader_message)},
      {"id", nullptr},
      {"ok", false},
  };
  return json::dump_compact(answer);
}

}  // namespace zelk::protocol
