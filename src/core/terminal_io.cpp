/*
 * Carries input, output reads and event subscriptions between callers that know a surface by its
 * handle and the terminal service, which knows it by id. Reads and writes parse the handle first,
 * so a malformed one is answered with the parse error before the service is asked. Errors from the
 * service itself pass through terminal_error. The plain write resolves the answer of the other
 * one, so both share one set of checks and errors.
 */
#include "core/terminal_io.h"

#include "core/handles.h"
#include "core/terminal_error.h"
#include "terminal/service.h"

namespace zelk::core {

runtime::NowOrLater<Result<void>> write_terminal_input_now(CoreService& service,
                                                           std::string_view surface_handle,
                                                           std::string_view bytes) {
  auto surface = parse_entity_handle(surface_handle, "surface");
  if (!surface) return Result<void>(std::unexpected(surface.error()));
  // The conversion may run after this call has returned, so it captures nothing and works only
  // from the answer it is given.
  return runtime::map_answer(service.terminals().write_session_now(*surface, bytes),
                             [](const terminal::WriteAnswer& written) -> Result<void> {
                               if (!written)
                                 return std::unexpected(terminal_error(written.error()));
                               return {};
                             });
}

Result<void> write_terminal_input(CoreService& service, std::string_view surface_handle,
                                  std::string_view bytes) {
  return runtime::resolve(write_terminal_input_now(service, surface_handle, bytes));
}

Result<terminal::TerminalReadChunk> read_terminal_output(CoreService& service,
                                                         std::string_view surface_handle,
                                                         std::optional<std::uint64_t> offset,
                                                         std::optional<std::uint64_t> limit) {
  auto surface = parse_entity_handle(surface_handle, "surface");
  if (!surface) return std::unexpected(surface.error());
  auto chunk = service.terminals().read_scrollback_range(*surface, offset, limit);
  if (!chunk) return std::unexpected(terminal_error(chunk.error()));
  // The answer carries the caller's own handle text, not one rebuilt from the parsed id.
  return terminal::make_terminal_read_chunk(std::string(surface_handle), std::move(*chunk));
}

terminal::TerminalEventReceiver subscribe_terminal_events(CoreService& service) {
  return service.terminals().subscribe_events();
}

}  // namespace zelk::core
