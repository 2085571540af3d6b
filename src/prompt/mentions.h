#pragma once
// @mentions in a user's chat message: "@file:src/a.rs", "@folder:src", "@symbol:Name",
// "@workspace", "@git", "@terminal", "@pane:<id>", "@surface:<id>".
#include <string>
#include <string_view>
#include <vector>

namespace zelk::prompt {

struct Mention {
  enum class Kind { Workspace, File, Folder, Symbol, Terminal, Git, Pane, Surface };
  Kind kind = Kind::Workspace;
  std::string value;  // path, name or id; empty for the kinds that carry nothing
  bool operator==(const Mention&) const = default;
};

// The characters after an "@" up to the first white space.
std::string_view read_mention_token(std::string_view after_at);

// Every mention in message order; a token is passed over whole, so an "@" inside one never
// starts another.
std::vector<Mention> parse_mentions(std::string_view message);

}  // namespace zelk::prompt
