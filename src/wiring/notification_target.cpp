/*
 * Splits a notification's target text at "|" and sorts the trimmed segments by prefix into one
 * JSON descriptor. All keys are present from the start, so unmatched ones stay null. Segments are
 * read left to right and later ones overwrite earlier ones, both in their field and in "kind".
 */
#include "wiring/notification_target.h"

#include <nlohmann/json.hpp>
#include <string>

#include "text/utf8.h"

namespace zelk::wiring {
namespace {

// A drive letter ("C:"): the second character, not byte, is the colon.
bool second_char_is_colon(std::string_view segment) {
  // Measures the first character in bytes, so a multi-byte one is stepped over whole. The bound
  // check covers a segment of one character.
  const std::size_t first = text::take_chars(segment, 1).size();
  return first < segment.size() && segment[first] == ':';
}

}  // namespace

nlohmann::json resolve_notification_target(std::string_view target) {
  const std::string_view raw = text::trim_whitespace(target);
  // "composite" remains when no segment sets a kind, as with "pane:p1|surface:s1".
  nlohmann::json out = {{"kind", raw.empty() ? "unknown" : "composite"},
                        {"pane", nullptr},
                        {"path", nullptr},
                        {"raw", std::string(raw)},
                        {"surface", nullptr},
                        {"task", nullptr},
                        {"workspace", nullptr}};
  if (raw.empty()) return out;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t bar = std::min(raw.find('|', start), raw.size());
    const std::string_view segment = text::trim_whitespace(raw.substr(start, bar - start));
    // Must advance before the empty-segment skip, or "a||b" would loop forever. After the last
    // segment start is size + 1, which ends the loop.
    start = bar + 1;
    if (segment.empty()) continue;
    auto rest = [&](std::size_t prefix) { return std::string(segment.substr(prefix)); };
    // Pane and surface segments leave the kind alone, so "workspace:w1|pane:p2" stays "workspace",
    // while "workspace:w1|file:/a" ends as "file" with both fields filled.
    if (segment.size() >= 10 && segment.starts_with("workspace:")) {
      out["workspace"] = rest(10);
      out["kind"] = "workspace";
    } else if (segment.starts_with("file:")) {
      out["path"] = rest(5);
      out["kind"] = "file";
    } else if (segment.starts_with("pane:")) {
      out["pane"] = rest(5);
    } else if (segment.starts_with("task:")) {
      out["task"] = rest(5);
      out["kind"] = "task";
    } else if (segment.starts_with("surface:")) {
      out["surface"] = rest(8);
    } else if (segment.starts_with("/") || second_char_is_colon(segment)) {
      // A path: absolute, or with a drive letter.
      out["path"] = std::string(segment);
      out["kind"] = "file";
    }
  }
  return out;
}

}  // namespace zelk::wiring
