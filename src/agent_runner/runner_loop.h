#pragma once
// The agent runner's side of the line protocol: request lines in, one answer line per
// execute or ping, the end at "shutdown" or at the end of the input.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace zelk::agent_runner {

// The answer line (without "\n") to one request line; empty for "shutdown".
std::string answer_request_line(std::string_view line);

// Reads lines until "shutdown" or the end of `in`, writing and flushing each answer.
void serve_requests(std::istream& in, std::ostream& out);

}  // namespace zelk::agent_runner
