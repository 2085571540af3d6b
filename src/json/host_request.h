#pragma once
// The request line of the front-end protocol.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zelk::json {

struct HostRequest {
  std::string id;
  std::string cmd;
  nlohmann::json args;  // null when absent
};

// Reads one trimmed request line: an object {id, cmd, args?} or an array [id, cmd, args?].
// The error is the reader's message with its position, for example
// "invalid type: integer `1`, expected a string at line 1 column 7".
std::expected<HostRequest, std::string> parse_host_request(std::string_view line);

}  // namespace zelk::json
