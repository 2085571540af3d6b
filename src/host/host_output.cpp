#include "host/host_output.h"

#include "runtime/stdout_writer.h"

namespace zelk::host {

void HostOutput::write_line(std::string_view line) {
  runtime::write_line(line);
}

}  // namespace zelk::host
