#pragma once
// A stand-in for the tool catalogue's name parser, as the turn hands it to recovery: a wire
// name with or without its "zelk_" prefix, white space around it allowed.
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace zelk::prompt::testing {

inline bool known_tool(std::string_view written) {
  static constexpr std::string_view kTools[] = {
      "zelk_read_file",    "zelk_write_file", "zelk_edit_file",     "zelk_list_files",
      "zelk_search_files", "zelk_glob",       "zelk_terminal_send", "zelk_terminal_exec",
      "zelk_git_diff",     "zelk_web_search",
  };
  const auto name = text::trim_whitespace(written);
  for (const auto tool : kTools) {
    if (name == tool || name == tool.substr(5)) return true;
  }
  return false;
}

}  // namespace zelk::prompt::testing
