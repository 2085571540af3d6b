/*
 * Turns terminal records into JSON objects, and a scrollback read into such a record without
 * copying its bytes.
 */
#include "terminal/records.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace zelk::terminal {
namespace {

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  // Both branches are built as json because the conditional needs one type. An absent value gives
  // an explicit null, so its key still appears in the object.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

TerminalReadChunk make_terminal_read_chunk(std::string surface, ScrollbackChunk chunk) {
  return TerminalReadChunk{std::move(surface), chunk.offset, chunk.next_offset, chunk.truncated,
                           std::move(chunk.data)};
}

void to_json(nlohmann::json& j, const TerminalSessionInfo& info) {
  j = nlohmann::json{
      {"id", info.id},
      {"shell", info.shell},
      {"profile_id", or_null(info.profile_id)},
      {"executable", or_null(info.executable)},
      {"args", info.args},
      {"title", or_null(info.title)},
      {"reported_cwd", or_null(info.reported_cwd)},
      {"cwd", or_null(info.cwd)},
      {"cols", info.cols},
      {"rows", info.rows},
      {"pid", or_null(info.pid)},
      {"running", info.running},
      {"status", info.status},
      {"exit_code", or_null(info.exit_code)},
      {"error", or_null(info.error)},
      {"restart_count", info.restart_count},
      {"restored_after_restart", info.restored_after_restart},
  };
}

void to_json(nlohmann::json& j, const TerminalReadChunk& chunk) {
  auto numbers = nlohmann::json::array();
  // Read as unsigned, a byte of 0xFF is written as 255, not as -1 where char is signed.
  for (unsigned char b : chunk.bytes) numbers.push_back(b);
  // The lossy text cannot give back bytes that are not valid UTF-8, such as a character split
  // between two reads; the number array keeps them exactly.
  j = nlohmann::json{
      {"surface", chunk.surface},
      {"offset", chunk.offset},
      {"next_offset", chunk.next_offset},
      {"truncated", chunk.truncated},
      {"data", text::decode_utf8_lossy(chunk.bytes)},
      {"bytes", std::move(numbers)},
  };
}

}  // namespace zelk::terminal
