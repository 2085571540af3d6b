#pragma once
// The JSON records the core service answers for terminals.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "terminal/scrollback.h"

namespace zelk::terminal {

// One terminal surface as reported to the front end; written with sorted keys, absent
// values as null.
struct TerminalSessionInfo {
  std::string id;  // "surface:<uuid>"
  std::string shell;
  std::optional<std::string> profile_id;
  std::optional<std::string> executable;
  std::vector<std::string> args;
  std::optional<std::string> title;
  std::optional<std::string> reported_cwd;
  std::optional<std::string> cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::uint32_t> pid;
  bool running = false;
  std::string status;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
  std::uint32_t restart_count = 0;
  bool restored_after_restart = false;

  bool operator==(const TerminalSessionInfo&) const = default;
};

// One read of a terminal's output.
struct TerminalReadChunk {
  std::string surface;  // the surface text exactly as the caller gave it
  std::uint64_t offset = 0;
  std::uint64_t next_offset = 0;
  bool truncated = false;
  std::string bytes;  // written twice: as lossy UTF-8 text under "data", as numbers under "bytes"
};

TerminalReadChunk make_terminal_read_chunk(std::string surface, ScrollbackChunk chunk);

void to_json(nlohmann::json& j, const TerminalSessionInfo& info);
void to_json(nlohmann::json& j, const TerminalReadChunk& chunk);

}  // namespace zelk::terminal
