/*
 * Turns the JSON that gh prints into rows with a fixed set of members. The two row functions
 * accept an element of any JSON type and fill gaps with defaults, while rows_from_output parses
 * the text and maps each element through one of them, keeping the order.
 */
#include "git/github_rows.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/ascii.h"

namespace zelk::git {
namespace {

using nlohmann::json;

// The fallback is for an absent member only. One that is present passes through with its type
// unchanged, so a "title" of null stays null and does not become "".
json member_or(const json& element, const char* key, json fallback) {
  if (element.is_object()) {
    if (auto it = element.find(key); it != element.end()) return *it;
  }
  return fallback;
}

// Looks for parts of words in the lowercased state, success first: "SUCCESS" gives "pass",
// "FAILURE" gives "fail", and "QUEUED", a missing state or one that is not a string gives
// "pending".
std::string check_status(const json& element) {
  std::string state = "pending";
  if (element.is_object()) {
    if (auto it = element.find("state"); it != element.end() && it->is_string()) {
      state = it->get<std::string>();
    }
  }
  state = text::ascii_lower(state);
  if (state.find("success") != std::string::npos || state.find("pass") != std::string::npos) {
    return "pass";
  }
  if (state.find("fail") != std::string::npos || state.find("error") != std::string::npos) {
    return "fail";
  }
  return "pending";
}

template <typename RowFn>
json rows_from_output(const std::string& output, RowFn row) {
  json rows = json::array();
  const auto parsed = zelk::json::parse_text(output);
  // Unreadable output thus looks the same to the caller as an empty list.
  if (!parsed || !parsed->is_array()) return rows;
  for (const auto& element : *parsed) rows.push_back(row(element));
  return rows;
}

}  // namespace

json pr_row_from_json(const json& element) {
  json author = nullptr;
  if (element.is_object()) {
    // The login sits one level down; an author that is not an object gives null.
    if (auto it = element.find("author"); it != element.end())
      author = member_or(*it, "login", nullptr);
  }
  return {{"author", author},
          {"base_ref", member_or(element, "baseRefName", nullptr)},
          {"head_ref", member_or(element, "headRefName", nullptr)},
          {"is_draft", member_or(element, "isDraft", false)},
          {"number", member_or(element, "number", 0)},
          {"state", member_or(element, "state", "")},
          {"title", member_or(element, "title", "")},
          {"updated_at", member_or(element, "updatedAt", "")},
          {"url", member_or(element, "url", "")}};
}

json check_row_from_json(const json& element) {
  // The url is read from "link" here, not from "url" as in a pull request row.
  return {{"name", member_or(element, "name", "check")},
          {"status", check_status(element)},
          {"url", member_or(element, "link", nullptr)}};
}

json pr_rows_from_output(const std::string& output) {
  return rows_from_output(output, pr_row_from_json);
}

json check_rows_from_output(const std::string& output) {
  return rows_from_output(output, check_row_from_json);
}

}  // namespace zelk::git
