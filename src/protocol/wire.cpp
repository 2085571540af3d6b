#include "protocol/wire.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "protocol/rendered_answer.h"

namespace zelk::protocol {

std::string serialize_host_response(std::string_view id, const Answer& answer) {
  // Written by hand: the response keeps its declared member order, unlike map objects.
  std::string line = "{\"id\":";
  line += json::dump_compact(nlohmann::json(std::string(id)));
  if (answer) {
    line += ",\"ok\":true,\"result\":";
    if (const auto text = rendered_text(*answer)) {
      line.reserve(line.size() + text->size() + 1);
      line += *text;
    } else {
      line += json::dump_compact(*answer);
    }
  } else {
    line += ",\"ok\":false,\"error\":";
    line += json::dump_compact(nlohmann::json(answer.error().text));
  }
  line += '}';
  return line;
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
