#pragma once
// The output line forms of the front-end protocol.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/event_sink.h"

namespace zelk::protocol {

// {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":…}: declared member order.
std::string serialize_host_response(std::string_view id, const Answer& answer);

// Writes the response line to `sink`, a rendered answer's text as it is, without joining it
// into one string with the rest of the line first.
void write_host_response(EventSink& sink, std::string_view id, const Answer& answer);

// {"event":…,"payload":…}
std::string serialize_host_event(std::string_view name, const nlohmann::json& payload);

// The stdin reader's answer to a line it could not read: {"error":…,"id":null,"ok":false}.
std::string serialize_invalid_request(std::string_view reader_message);

}  // namespace zelk::protocol
