#include "protocol/event_sink.h"

#include <nlohmann/json.hpp>

#include "protocol/wire.h"

namespace zelk::protocol {

void emit_event(EventSink& sink, std::string_view name, const nlohmann::json& payload) {
  sink.write_line(serialize_host_event(name, payload));
}

}  // namespace zelk::protocol
