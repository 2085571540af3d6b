#include "git/quoted_paths.h"

#include "git/output_parsers.h"

namespace zelk::git {
namespace {

constexpr std::string_view kRenameArrow = " -> ";

struct Literal {
  std::string name;
  std::size_t length = 0;  // the bytes of the literal, both quotes included
};

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

std::optional<char> simple_escape(char c) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'v':
      return '\v';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    case '"':
    case '\\':
      return c;
    default:
      return std::nullopt;
  }
}

// The C literal that `text` begins with (its first byte is the opening quote). A byte git
// writes as three octal digits; a NUL cannot be part of a path, so "\000" is no literal.
std::optional<Literal> read_literal(std::string_view text) {
  std::string name;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return Literal{std::move(name), i + 1};
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (auto escaped = simple_escape(text[i])) {
      name += *escaped;
      continue;
    }
    if (i + 2 >= text.size() || text[i] > '3' || !is_octal(text[i]) || !is_octal(text[i + 1]) ||
        !is_octal(text[i + 2])) {
      return std::nullopt;
    }
    const int value = (text[i] - '0') * 64 + (text[i + 1] - '0') * 8 + (text[i + 2] - '0');
    if (value == 0) return std::nullopt;
    name += static_cast<char>(value);
    i += 2;
  }
  return std::nullopt;
}

}  // namespace

std::string unquote_git_path(std::string_view field) {
  if (field.starts_with('"')) {
    if (auto literal = read_literal(field); literal && literal->length == field.size()) {
      return std::move(literal->name);
    }
  }
  return std::string(field);
}

StatusPaths read_status_paths(std::string_view text) {
  if (text.starts_with('"')) {
    if (auto first = read_literal(text)) {
      const std::string_view rest = text.substr(first->length);
      if (rest.empty()) return {std::move(first->name), std::nullopt};
      if (rest.starts_with(kRenameArrow)) {
        return {unquote_git_path(rest.substr(kRenameArrow.size())), std::move(first->name)};
      }
    }
  }
  // An unquoted name holds no space, so the first arrow is the rename's.
  if (auto at = text.find(kRenameArrow); at != std::string_view::npos) {
    return {unquote_git_path(text.substr(at + kRenameArrow.size())),
            std::string(text.substr(0, at))};
  }
  return {std::string(text), std::nullopt};
}

std::vector<std::string> read_path_lines(std::string_view text) {
  std::vector<std::string> paths;
  for (auto line : nonempty_lines(text)) paths.push_back(unquote_git_path(line));
  return paths;
}

}  // namespace zelk::git
