/*
 * Filters a command list by a query in up to two passes, prefix matches first. Hits are held as
 * pointers into the caller's vector, and only those within the limit are copied.
 */
#include "conversation/custom_commands.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::conversation {

std::vector<CustomCommand> search_custom_commands(const std::vector<CustomCommand>& commands,
                                                  std::string_view query, std::size_t limit) {
  const std::string q = text::ascii_lower(text::trim_whitespace(query));
  std::vector<const CustomCommand*> selected;
  if (q.empty()) {
    for (const auto& command : commands) selected.push_back(&command);
  } else {
    for (const auto& command : commands) {
      // Names are compared as they stand, because normalize_command_name has already lower-cased
      // loaded ones; descriptions need lowering below.
      if (command.name.starts_with(q)) selected.push_back(&command);
    }
    for (const auto& command : commands) {
      // The first pass already took these; without the skip they would appear twice.
      if (command.name.starts_with(q)) continue;
      if (command.name.find(q) != std::string::npos ||
          text::ascii_lower(command.description).find(q) != std::string::npos) {
        selected.push_back(&command);
      }
    }
  }
  std::vector<CustomCommand> result;
  for (std::size_t i = 0; i < selected.size() && i < limit; ++i) result.push_back(*selected[i]);
  return result;
}

}  // namespace zelk::conversation
