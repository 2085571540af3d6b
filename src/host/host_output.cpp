#include "host/host_output.h"

#include <nlohmann/json.hpp>

#include "host/protocol.h"
#include "runtime/stdout_writer.h"

namespace zelk::host {

void HostOutput::write_line(std::string_view line) { runtime::write_line(line); }

void emit_event(HostOutput& out, std::string_view name, const nlohmann::json& payload) {
  out.write_line(serialize_host_event(name, payload));
}

}  // namespace zelk::host
