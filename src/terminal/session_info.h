#pragma once
// The live record of one terminal session.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/shell_kind.h"
#include "text/uuid.h"

namespace zelk::terminal {

struct SessionInfo {
  text::Uuid session_id;  // fresh per start, never the surface id; its exit event carries it
  ShellKind shell;
  std::optional<std::string> profile_id;
  std::string executable;  // the program actually started
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::uint32_t> pid;
  bool running = false;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;  // why the session ended abnormally

  bool operator==(const SessionInfo&) const = default;
};

}  // namespace zelk::terminal
