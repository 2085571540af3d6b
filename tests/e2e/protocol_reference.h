#pragma once
// The command entries of PROTOCOL.md, read the way a front-end author reads them: each
// "#### `name`, `other_name`" heading of the "## Commands" section with the text below it,
// up to the next heading. The sweeps over every documented command start here.
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::testing {

struct ReferenceEntry {
  std::vector<std::string> names;  // the heading's names, in heading order
  std::string body;                // the lines under the heading, each ended by "\n"
};

// The words in backticks in `text`, in their order.
inline std::vector<std::string_view> backticked_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = text.find('`', at)) != std::string_view::npos) {
    const std::size_t close = text.find('`', at + 1);
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  return out;
}

// The identifiers in backticks in `text`: command names in a heading, argument names in a
// body.
inline std::set<std::string> backticked_identifiers(std::string_view text) {
  constexpr std::string_view kIdentifierCharacters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::set<std::string> out;
  for (std::string_view word : backticked_words(text)) {
    if (!word.empty() && word.find_first_not_of(kIdentifierCharacters) == std::string::npos) {
      out.emplace(word);
    }
  }
  return out;
}

// The names in backticks of a heading, in their order.
inline std::vector<std::string> heading_names(std::string_view heading) {
  const std::vector<std::string_view> words = backticked_words(heading);
  return {words.begin(), words.end()};
}

// Every command entry of the reference at `path`, in document order; empty when the file
// cannot be read.
inline std::vector<ReferenceEntry> read_reference_entries(const char* path) {
  std::ifstream file(path);
  std::vector<ReferenceEntry> out;
  ReferenceEntry entry;
  const auto close_entry = [&] {
    if (!entry.names.empty()) out.push_back(std::move(entry));
    entry = {};
  };
  bool in_commands = false;
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("## ")) {
      close_entry();
      in_commands = line == "## Commands";
    } else if (in_commands && line.starts_with("#### ")) {
      close_entry();
      entry.names = heading_names(line);
    } else if (in_commands && line.starts_with("### ")) {
      close_entry();  // a group's own text belongs to no entry
    } else if (!entry.names.empty()) {
      entry.body += line + "\n";
    }
  }
  close_entry();
  return out;
}

// The first error an entry lists: the quoted text right after its "!" mark, with the line
// breaks of the wrapped text read as spaces. nullopt when the entry lists no error or its
// first one is not a quoted text ("! gate texts, ...").
inline std::optional<std::string> first_listed_error(std::string_view body) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\n'; };
  std::size_t mark = 0;
  for (;; ++mark) {
    mark = body.find('!', mark);
    if (mark == std::string_view::npos) return std::nullopt;
    const bool starts_word = mark == 0 || is_blank(body[mark - 1]) || body[mark - 1] == '(';
    const bool ends_word = mark + 1 == body.size() || is_blank(body[mark + 1]);
    if (starts_word && ends_word) break;
  }
  std::size_t open = mark + 1;
  while (open < body.size() && is_blank(body[open])) ++open;
  if (open >= body.size() || body[open] != '"') return std::nullopt;
  const std::size_t close = body.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string text;
  for (const char c : body.substr(open + 1, close - open - 1)) {
    if (!is_blank(c)) {
      text += c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  return text;
}

}  // namespace zelk::testing
