#include "core/wiring_stop.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/terminal_io.h"
#include "json/args.h"

namespace zelk::core {

using protocol::Answer;
namespace {

// terminal_read / surface_read. A terminal whose session is gone reads as empty at the
// requested offset, so a front end paging through output just sees it stop.
Answer terminal_read(const nlohmann::json& args, CoreService& core) {
  auto surface = json::required(json::arg_string_any(args, {"surface"}), "surface required");
  if (!surface) return std::unexpected(surface.error());
  const auto offset = json::arg_u64_any(args, {"offset"});
  const auto limit = json::arg_u64_any(args, {"limit"});

  auto chunk = core::read_terminal_output(core, *surface, offset, limit);
  if (chunk) return nlohmann::json(*chunk);
  if (!chunk.error().is(protocol::ErrorKind::NotFound)) return std::unexpected(chunk.error());
  terminal::TerminalReadChunk empty;
  empty.surface = *surface;
  empty.offset = empty.next_offset = offset.value_or(0);
  return nlohmann::json(empty);
}

}  // namespace

std::optional<Answer> route_wiring_command(std::string_view cmd, const nlohmann::json& args,
                                           CoreService& core) {
  if (cmd == "terminal_read" || cmd == "surface_read") return terminal_read(args, core);
  return std::nullopt;
}

}  // namespace zelk::core
