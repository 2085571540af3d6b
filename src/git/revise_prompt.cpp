/*
 * Assembles one Markdown prompt from the request's file, hunk and feedback, where only the
 * feedback is required and the other parts have defaults.
 */
#include "git/revise_prompt.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {

protocol::Answer build_revise_prompt(const nlohmann::json& args) {
  const auto file = zelk::json::arg_string_any(args, {"path"}).value_or("file");
  const auto header = zelk::json::arg_string_any(args, {"hunk_header", "hunkHeader"}).value_or("");
  const auto body = zelk::json::arg_string_any(args, {"hunk_body", "hunkBody"}).value_or("");
  const auto feedback = zelk::json::arg_string_any(args, {"feedback"}).value_or("");
  // Trimming serves this test alone; the prompt carries the feedback with its white space intact.
  if (text::trim_whitespace(feedback).empty()) {
    return std::unexpected(protocol::Error::invalid_argument("feedback cannot be empty"));
  }
  std::string prompt = "Revise the following change based on reviewer feedback.\n\n";
  prompt += "File: `" + file + "`\n";
  // The fence is written even without a hunk, and then holds two blank lines.
  prompt += "Hunk:\n```diff\n" + header + "\n" + body + "\n```\n\n";
  prompt += "Feedback:\n" + feedback + "\n\n";
  prompt +=
      "Produce an updated patch (unified diff) that addresses the feedback. Keep changes minimal "
      "and safe.";
  return nlohmann::json(prompt);
}

}  // namespace zelk::git
