/*
 * Turns a symbol kind into text by using its enumerator value as an index, so both 13-entry tables
 * must follow the order and length of SymbolKind.
 */
#include "semantic/records.h"

namespace zelk::semantic {

std::string_view symbol_kind_name(SymbolKind kind) {
  return kSymbolKindNames[static_cast<std::size_t>(kind)];
}

std::string_view symbol_kind_label(SymbolKind kind) {
  static constexpr std::array<std::string_view, 13> kLabels = {
      "function", "method", "class",    "struct",   "enum",  "trait",   "interface",
      "type",     "module", "variable", "constant", "macro", "unknown",
  };
  return kLabels[static_cast<std::size_t>(kind)];
}

}  // namespace zelk::semantic
