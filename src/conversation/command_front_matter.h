#pragma once
// The front matter of a command file ("---", "key: value" lines, "---") and the body after
// it, as the command loader reads them.
#include <map>
#include <string>
#include <string_view>

namespace zelk::conversation {

struct CommandFileParts {
  std::map<std::string, std::string> values;  // lower-cased keys; a later line wins
  std::string body;                           // untrimmed
};

// Without an opening "---" line, or without a closing one, the whole text is the body and
// there are no values.
CommandFileParts split_command_front_matter(std::string_view text);

// The first paragraph of the body with plain text in it, "#" characters removed and
// trimmed; empty when there is none.
std::string derive_command_description(std::string_view body);

}  // namespace zelk::conversation
