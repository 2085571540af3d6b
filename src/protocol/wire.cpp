#include "protocol/wire.h"

#include <nlohmann/json.hpp>

#include "json/compact_writer.h"
#include "json/text_parser.h"
#include "protocol/rendered_answer.h"

namespace zelk::protocol {

namespace {

// {"id":<id>,"ok":true,"result":
std::string success_head(std::string_view id) {
  std::string head = "{\"id\":";
  json::append_string(head, id);
  head += ",\"ok\":true,\"result\":";
  return head;
}

// `head`, the value's compact text and "}", in one string given its room once: a large
// answer (a page's text) would otherwise be copied as the line grows, and again into it.
std::string line_around(std::string head, const nlohmann::json& value) {
  head.reserve(head.size() + json::compact_size_estimate(value) + 1);
  json::append_compact(head, value);
  head += '}';
  return head;
}

}  // namespace

// Written by hand: the lines keep their declared member order, unlike map objects.
std::string serialize_host_response(std::string_view id, const Answer& answer) {
  if (!answer) {
    std::string line = "{\"id\":";
    json::append_string(line, id);
    line += ",\"ok\":false,\"error\":";
    json::append_string(line, answer.error().text);
    line += '}';
    return line;
  }
  if (const auto text = rendered_text(*answer)) {
    std::string line = success_head(id);
    line.reserve(line.size() + text->size() + 1);
    line += *text;
    line += '}';
    return line;
  }
  return line_around(success_head(id), *answer);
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
  std::string head = "{\"event\":";
  json::append_string(head, name);
  head += ",\"payload\":";
  return line_around(std::move(head), payload);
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
