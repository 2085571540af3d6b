/*
 * Builds the prompt for a command: the body with its placeholders filled from the arguments,
 * followed by lines on the workspace, the branch and the command's source.
 */
#include <vector>

#include "conversation/custom_commands.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

// Copies into a new string and resumes the search after each match, so a `to` that contains `from`
// cannot loop. `from` must not be empty, since it would match at the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  // Each match moves start forward, so zero means there was none and the text stays as it is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    // Only the space character separates words; tabs and newlines stay inside them.
    const auto space = text.find(' ');
    const auto word = text.substr(0, space);
    if (!word.empty()) words.push_back(word);
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return words;
}

bool has_placeholders(std::string_view body) {
  if (body.find("$ARGUMENTS") != std::string_view::npos) return true;
  for (char digit = '1'; digit <= '9'; ++digit) {
    if (body.find(std::string{'$', digit}) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string substitute_command_arguments(std::string_view body, std::string_view arguments) {
  const std::string_view args = text::trim_whitespace(arguments);
  // Asked of the original body, because once the placeholders are filled they are gone and the
  // arguments would be appended a second time.
  const bool placeholders = has_placeholders(body);
  std::string text(body);
  replace_all(text, "$ARGUMENTS", args);
  const auto words = words_of(args);
  for (std::size_t n = 1; n <= 9; ++n) {
    std::string placeholder = "$";  // appended, not `"$" + ...`: GCC 12 warns falsely at -O3
    placeholder += std::to_string(n);
    // Placeholders beyond the last word are removed: with the arguments "a b", "$3" becomes
    // nothing.
    replace_all(text, placeholder, n <= words.size() ? words[n - 1] : std::string_view());
  }
  std::string result(text::trim_whitespace(text));
  if (!args.empty() && !placeholders) {
    result += result.empty() ? "Arguments: " : "\n\nArguments: ";
    result += args;
  }
  return result;
}

std::string expand_custom_command(const CustomCommand& command, std::string_view arguments,
                                  const std::optional<std::string>& workspace,
                                  const std::optional<std::string>& branch) {
  std::string prompt = substitute_command_arguments(command.body, arguments);
  prompt += "\n\n";
  if (workspace && !text::trim_whitespace(*workspace).empty()) prompt += "Workspace: " + *workspace;
  // Written even without a workspace, which then leaves an empty line; a missing branch leaves
  // none.
  prompt += "\n";
  if (branch && !text::trim_whitespace(*branch).empty()) prompt += "Branch: " + *branch + "\n";
  prompt += "Command source: ";
  prompt += command.source;
  return prompt;
}

}  // namespace zelk::conversation
