// libFuzzer target for the browser bridge's readers of fetched HTML and of browser programs
// (built by scripts/fuzz). The page scans are total; a snapshot lists at most its limit of
// elements, numbered from e1, with short names; a locator answers a selector or an error; a
// browser program is refused with the step or line at fault named, and accepted steps carry a
// normalised action. The input up to its first NUL is the page; what follows is the locator
// text and the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "browser/html_document.h"
#include "browser/locators.h"
#include "browser/snapshot.h"
#include "fail.h"
#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "wiring/browser_program.h"

namespace {

namespace browser = zelk::browser;

using zelk::fuzzing::fail;

void check_page(std::string_view html, std::string_view word) {
  const auto title = browser::extract_html_title(html);
  if (title && title->empty()) fail("blank title", html);
  (void)browser::html_to_text(html);

  const auto snapshot =
      browser::parse_html_snapshot(html, title.value_or(""), "http://x/", !word.empty());
  if (snapshot.refs.size() > static_cast<std::size_t>(browser::kMaxSnapshotElements)) {
    fail("snapshot over its limit", snapshot.snapshot);
  }
  for (std::size_t n = 1; n <= snapshot.refs.size(); ++n) {
    const auto ref = snapshot.refs.find("e" + std::to_string(n));
    if (ref == snapshot.refs.end()) fail("references not numbered from e1", snapshot.snapshot);
    if (ref->second.loc.empty() || ref->second.role.empty())
      fail("empty locator", snapshot.snapshot);
    if (ref->second.name && zelk::text::count_chars(*ref->second.name) > 120) {
      fail("name over 120 characters", *ref->second.name);
    }
  }

  (void)browser::find_element_by_text(html, "button", word);
  for (const char* role : {"button", "link", "textbox", "heading", "checkbox", "combobox"}) {
    (void)browser::resolve_role_locator(html, role,
                                        word.empty() ? std::nullopt : std::optional(word));
  }
  (void)browser::resolve_role_locator(html, word, std::nullopt);
  (void)browser::resolve_text_locator(html, word);
  (void)browser::map_labels_to_inputs(html, word);
  (void)browser::eval_query_selector_property(word, html, false);
  (void)browser::eval_query_selector_property(word, html, true);
  (void)browser::select_elements(html, word);
  if (auto edited = browser::set_element_attribute(html, word, "data-x", html.substr(0, 16))) {
    (void)browser::get_element_attribute(*edited, word, "data-x");
  }
}

bool names_place(const std::string& error) {
  return error.starts_with("line ") || error.starts_with("steps[") ||
         (error.starts_with("invalid JSON script: ") &&
          error.find(" at line ") != std::string::npos);
}

void check_steps(const std::expected<std::vector<zelk::wiring::BrowserStep>, std::string>& steps) {
  if (!steps) {
    if (!names_place(steps.error())) fail("program error names no place", steps.error());
    return;
  }
  for (const auto& step : *steps) {
    if (step.action.empty() || step.action != zelk::text::ascii_lower(step.action)) {
      fail("step action", step.action);
    }
    if (step.action != zelk::wiring::normalize_browser_action(step.action))
      fail("alias", step.action);
    if (!step.args.is_object()) fail("step arguments", step.action);
  }
}

void check_program(std::string_view program) {
  check_steps(zelk::wiring::parse_browser_steps({{"script", std::string(program)}}));
  if (auto parsed = zelk::json::parse_text(program)) {
    check_steps(zelk::wiring::parse_browser_steps({{"steps", *parsed}}));
  }
  for (const auto& word : zelk::text::split_ascii_words(program)) {
    (void)zelk::wiring::wait_line_milliseconds(word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view html = input.substr(0, nul);
  const std::string_view rest =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  check_page(html, rest.substr(0, rest.find('\n')));
  check_program(nul == std::string_view::npos ? input : rest);
  return 0;
}
