#pragma once
// The host's structured reading of a user request, kept in a conversation's session memory
// so that later turns can start with a repair block.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "json/compact_writer.h"

namespace zelk::conversation {

// A default-built value is the empty ClientIR.
struct ClientIR {
  bool need_tools = false;
  std::string goal;
  std::vector<std::string> steps;
  std::vector<std::string> files;
  std::vector<std::string> constraints;
  std::vector<std::string> tool_hints;  // sorted by byte order, no duplicates
  bool is_repair = false;
  bool force_read_first = false;

  bool operator==(const ClientIR&) const = default;
};

std::expected<ClientIR, std::string> client_ir_from_value(const nlohmann::json& value);
// The stored form, each object's keys in byte order; the tree form is its reading.
void write_client_ir(zelk::json::CompactWriter& w, const ClientIR& ir);
nlohmann::json write_client_ir(const ClientIR& ir);

}  // namespace zelk::conversation
