/*
 * Turns handles of the form kind, colon, UUID into ids and ids back into handles. The parser
 * checks the prefix first and the UUID second, so the error text tells a handle of the wrong kind
 * from a damaged id.
 */
#include "core/handles.h"

namespace zelk::core {

std::expected<text::Uuid, std::string> parse_workspace_handle(std::string_view text) {
  return parse_entity_handle(text, "workspace");
}

std::expected<text::Uuid, std::string> parse_entity_handle(std::string_view text,
                                                           std::string_view kind) {
  const std::string prefix = std::string(kind) + ":";
  // The match is exact: with kind "pane", both "Pane:..." and "surface:..." stop here.
  if (!text.starts_with(prefix)) {
    return std::unexpected("invalid " + std::string(kind) + " handle, expected " +
                           std::string(kind) + ":<uuid>");
  }
  // The rest is parsed untrimmed: a blank after the colon is a fault of the id.
  auto id = text::Uuid::parse(text.substr(prefix.size()));
  // "pane:abc" has the right prefix and so fails here, with the UUID parser's reason appended.
  if (!id) return std::unexpected("invalid " + std::string(kind) + " id: " + id.error());
  return *id;
}

std::string workspace_handle(const text::Uuid& id) {
  return "workspace:" + id.to_string();
}
std::string pane_handle(const text::Uuid& id) {
  return "pane:" + id.to_string();
}
std::string surface_handle(const text::Uuid& id) {
  return "surface:" + id.to_string();
}

}  // namespace zelk::core
