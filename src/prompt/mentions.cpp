/*
 * Finds mentions in a chat message by jumping from one "@" to the next, reading the token up to
 * white space and classifying it. Tokens that match no kind are skipped without an error. Values
 * are copied into the mentions, so these do not depend on the message staying alive.
 */
#include "prompt/mentions.h"

#include <optional>
#include <utility>

#include "prompt/white_space.h"

namespace zelk::prompt {

namespace {

// Removes repeats of the word, then leading colons, so both "pane3" and "panepane:3" leave "3".
std::string_view strip_repeated(std::string_view token, std::string_view word) {
  while (token.starts_with(word)) token.remove_prefix(word.size());
  while (token.starts_with(':')) token.remove_prefix(1);
  return token;
}

std::optional<Mention> classify(std::string_view token) {
  using Kind = Mention::Kind;
  if (token == "workspace") return Mention{Kind::Workspace, {}};
  if (token == "terminal") return Mention{Kind::Terminal, {}};
  if (token == "git") return Mention{Kind::Git, {}};
  static constexpr std::pair<std::string_view, Kind> kPrefixed[] = {
      {"file:", Kind::File}, {"folder:", Kind::Folder},   {"symbol:", Kind::Symbol},
      {"pane:", Kind::Pane}, {"surface:", Kind::Surface},
  };
  // The colon forms are tried before the looser pane and surface forms below, so their value is
  // taken exactly as written after the first colon.
  for (const auto& [prefix, kind] : kPrefixed) {
    if (token.starts_with(prefix)) return Mention{kind, std::string(token.substr(prefix.size()))};
  }
  if (token.starts_with("pane"))
    return Mention{Kind::Pane, std::string(strip_repeated(token, "pane"))};
  if (token.starts_with("surface")) {
    return Mention{Kind::Surface, std::string(strip_repeated(token, "surface"))};
  }
  return std::nullopt;
}

}  // namespace

std::string_view read_mention_token(std::string_view after_at) {
  return after_at.substr(0, find_white_space(after_at, 0));
}

std::vector<Mention> parse_mentions(std::string_view message) {
  std::vector<Mention> mentions;
  std::size_t i = 0;
  while ((i = message.find('@', i)) != std::string_view::npos) {
    const auto token = read_mention_token(message.substr(i + 1));
    if (token.empty()) {
      ++i;
      continue;
    }
    if (auto mention = classify(token)) mentions.push_back(std::move(*mention));
    // Steps over the "@" and its token, so "@file:a@b" is one mention with the value "a@b".
    i += 1 + token.size();
  }
  return mentions;
}

}  // namespace zelk::prompt
