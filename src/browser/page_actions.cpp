// Element actions on a controller's cached page: find by selector, reference or locator;
// click and scroll only check, fill/select/type/hover/press write one attribute.
#include <algorithm>
#include <cctype>
#include <thread>

#include "browser/html_document.h"
#include "browser/locators.h"
#include "browser/page_controller.h"
#include "browser/page_state.h"
#include "files/name_order.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::browser {
namespace {

// Empty text passes, so callers for whom that matters test for it. The cast is needed because
// isdigit is undefined for negative char values.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The reference key a target names, or none when the target is a selector.
std::optional<std::string> reference_key(std::string_view target) {
  // Keys are an `e` and what follows it: `@e5`, `@5`, `e5` and `5` all become `e5`.
  if (target.starts_with("@e")) return std::string(target.substr(1));
  if (target.starts_with("@") && all_digits(target.substr(1))) {
    return text::concat({"e", target.substr(1)});
  }
  // Digits are required after the `e`, so tag names such as `em` remain selectors.
  if (target.size() > 1 && target.front() == 'e' && all_digits(target.substr(1))) {
    return std::string(target);
  }
  if (!target.empty() && all_digits(target)) return text::concat({"e", target});
  return std::nullopt;
}

// Steps back over UTF-8 continuation bytes: with a two-byte character at 3, position 4 becomes 3.
// The end of the text is returned as it is.
std::size_t char_start_at_or_before(std::string_view text, std::size_t pos) {
  while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
    --pos;
  }
  return pos;
}

// The value already in the element with id `id` (the first value attribute near it).
std::string existing_value(std::string_view html, std::string_view id) {
  std::string folded = text::ascii_lower(html);
  std::string folded_id = text::ascii_lower(id);
  std::size_t at = folded.find("id=\"" + folded_id + "\"");
  if (at == std::string::npos) at = folded.find("id='" + folded_id + "'");
  if (at == std::string::npos) return "";
  // The window starts 64 bytes ahead because the value may be written before the id; the
  // comparison keeps the subtraction from wrapping near the start of the page.
  std::size_t start = char_start_at_or_before(html, at >= 64 ? at - 64 : 0);
  // Both ends are moved to character starts, so the piece searched does not begin or end inside a
  // character.
  std::size_t end = char_start_at_or_before(html, std::min(at + 200, html.size()));
  return quoted_tag_attribute(html.substr(start, end - start), "value").value_or("");
}

// document.querySelector('<sel>').getAttribute('<name>'...
std::optional<std::pair<std::string, std::string>> parse_get_attribute(std::string_view script) {
  constexpr std::string_view kPrefix = "document.querySelector(";
  // `document.querySelector('#a').getAttribute('href')` gives {`#a`, `href`}. Another shape gives
  // none, which lets execute_script go on to its next case.
  if (!script.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = script.substr(kPrefix.size());
  if (rest.empty() || is_html_space(rest.front())) return std::nullopt;
  auto selector = parse_js_string_literal(rest);
  if (!selector) return std::nullopt;
  // Skips the content and its two quotes; this relies on the quote being the first character of
  // `rest`, hence the test for white space above.
  rest = text::ascii_trim(rest.substr(selector->size() + 2));
  if (!rest.starts_with(")")) return std::nullopt;
  rest = text::ascii_trim(rest.substr(1));
  constexpr std::string_view kCall = ".getAttribute(";
  if (!rest.starts_with(kCall)) return std::nullopt;
  auto name = parse_js_string_literal(rest.substr(kCall.size()));
  if (!name) return std::nullopt;
  return std::pair{*selector, *name};
}

}  // namespace

BridgeResult<std::string> BrowserPageController::resolve_element_target(
    std::string_view target_text) const {
  std::string_view target = text::trim_whitespace(target_text);
  if (target.empty()) return automation_error("selector cannot be empty");
  auto key = reference_key(target);
  // A selector is passed on without a look at the page; whether it matches is found out by the
  // action that uses it.
  if (!key) return std::string(target);
  // Held until the return, so the entry `hit` points to stays in place while its selector is
  // copied out.
  std::lock_guard lock(state_->ref_mutex);
  auto hit = state_->ref_map.find(*key);
  // The map may hold the key with its `@`, so both spellings are looked up before giving up.
  if (hit == state_->ref_map.end()) hit = state_->ref_map.find("@" + *key);
  if (hit == state_->ref_map.end()) {
    return automation_error("Element reference not found: " + std::string(target) +
                            " (run snapshot first)");
  }
  return hit->second;
}

BridgeResult<std::string> BrowserPageController::resolve_locator(
    std::string_view kind_text, std::string_view value_text) const {
  // Fetched before the arguments are checked, so a missing page is reported ahead of an empty
  // value or an unknown kind.
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  std::string value(text::trim_whitespace(value_text));
  if (value.empty()) return automation_error("locator value cannot be empty");
  std::string kind = text::ascii_lower(text::trim_whitespace(kind_text));
  BridgeResult<std::string> selector;
  if (kind == "css" || kind == "selector") {
    selector = value;
  } else if (kind == "testid" || kind == "test_id" || kind == "data-testid") {
    selector = attribute_selector("data-testid", value);
  } else if (kind == "placeholder" || kind == "title" || kind == "alt") {
    // These kinds are also the attribute names, so the folded kind goes into the selector
    // unchanged: `alt` with `Logo` gives `[alt="Logo"]`.
    selector = attribute_selector(kind, value);
  } else if (kind == "role") {
    selector = resolve_role_locator(page->html, value, std::nullopt);
  } else if (kind == "role_text") {
    std::size_t split = value.find('=');
    // A colon is tried only when there is no `=`, so `button=Save: all` splits into `button` and
    // `Save: all`, while `link:Home` works too.
    if (split == std::string::npos) split = value.find(':');
    if (split == std::string::npos) {
      return automation_error("role_text locator expects 'role=text' (e.g. button=Save)");
    }
    std::string_view role = text::trim_whitespace(std::string_view(value).substr(0, split));
    std::string_view name = text::trim_whitespace(std::string_view(value).substr(split + 1));
    selector = resolve_role_locator(page->html, role, name);
  } else if (kind == "text") {
    selector = resolve_text_locator(page->html, value);
  } else if (kind == "label") {
    selector = map_labels_to_inputs(page->html, value);
  } else {
    return automation_error("unknown locator kind '" + kind +
                            "' (use css|testid|placeholder|label|role|text|title|alt|role_text)");
  }
  // A resolver's own error says more than the general message below, so it is passed on as it is.
  if (!selector) return selector;
  // Selectors built from css, test id or attribute kinds have not been compared with the page
  // until now.
  if (!select_elements(page->html, *selector).empty()) return selector;
  std::string message = "locator not found: " + kind + "=" + value;
  if (kind == "css" || kind == "selector") message += " \u2192 " + *selector;
  return automation_error(std::move(message));
}

BridgeResult<std::string> BrowserPageController::find_element_by_selector(
    std::string_view selector_text) const {
  std::string_view selector = text::trim_whitespace(selector_text);
  // Tested before the page is fetched: an empty selector is reported even when no page is loaded.
  // Further down it would match every tag.
  if (selector.empty()) return automation_error("selector cannot be empty");
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  std::string found = select_elements(page->html, selector);
  if (found.empty()) return automation_error("selector not found: " + std::string(selector));
  return found;
}

BridgeResult<void> BrowserPageController::edit_attribute(std::string_view selector_text,
                                                         std::string_view name,
                                                         std::string_view value) {
  std::string_view selector = text::trim_whitespace(selector_text);
  if (selector.empty()) return automation_error("selector cannot be empty");
  auto entry = current_entry();
  if (!entry) return navigation_error("no page loaded");
  // Every check passes before the page is written, under one lock, so a failed action leaves
  // the page as it was and readers never see html and text disagree.
  std::lock_guard lock(state_->pages_mutex);
  // The history entry and its cached content are separate, so a current entry may have no page
  // here; that gets its own error.
  auto page = state_->pages.find(entry->id);
  if (page == state_->pages.end()) return navigation_error("page content not cached");
  // The edit works on a new string, so the cached HTML is untouched if no tag matches.
  auto edited = set_element_attribute(page->second.html, selector, name, value);
  if (!edited) return automation_error("selector not found: " + std::string(selector));
  page->second.html = std::move(*edited);
  // Text and title are derived from the HTML but read from the cache by find_text and
  // execute_script, so they must be rebuilt with each edit.
  page->second.text = html_to_text(page->second.html);
  page->second.title = extract_html_title(page->second.html);
  return {};
}

BridgeResult<void> BrowserPageController::click(std::string_view target) {
  auto selector = resolve_element_target(target);
  if (!selector) return std::unexpected(selector.error());
  // The content found is dropped; only whether the selector yields something matters here.
  auto found = find_element_by_selector(*selector);
  if (!found) return std::unexpected(found.error());
  return {};
}

// Gives back the selector the locator was turned into, so the caller learns which one was used.
BridgeResult<std::string> BrowserPageController::click_locator(std::string_view kind,
                                                               std::string_view value) {
  auto selector = resolve_locator(kind, value);
  if (!selector) return selector;
  if (auto clicked = click(*selector); !clicked) return std::unexpected(clicked.error());
  return selector;
}

BridgeResult<void> BrowserPageController::fill(std::string_view target, std::string_view value) {
  // Refused before the target is resolved, so an empty value is reported first even if the target
  // is wrong too. The value is not trimmed, unlike in select, because spaces may belong to the
  // text.
  if (value.empty()) return automation_error("fill value cannot be empty");
  auto selector = resolve_element_target(target);
  if (!selector) return std::unexpected(selector.error());
  return edit_attribute(*selector, "value", value);
}

BridgeResult<std::string> BrowserPageController::fill_locator(std::string_view kind,
                                                              std::string_view value,
                                                              std::string_view text) {
  auto selector = resolve_locator(kind, value);
  if (!selector) return selector;
  if (auto filled = fill(*selector, text); !filled) return std::unexpected(filled.error());
  return selector;
}

BridgeResult<void> BrowserPageController::select(std::string_view target,
                                                 std::string_view value_text) {
  // Trimmed before the test, so a value of white space alone is refused as empty.
  std::string_view value = text::trim_whitespace(value_text);
  if (value.empty()) return automation_error("select value cannot be empty");
  auto selector = resolve_element_target(target);
  if (!selector) return std::unexpected(selector.error());
  // The choice is recorded like a filled value, as an attribute on the first start tag that
  // matches.
  return edit_attribute(*selector, "value", value);
}

BridgeResult<std::string> BrowserPageController::type(std::string_view kind, std::string_view value,
                                                      std::string_view text) {
  auto selector = resolve_locator(kind, value);
  if (!selector) return selector;
  // Needed for the value already present, since resolve_locator gives back only the selector.
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  std::string old_value;
  // The old value is looked up by id, so the `#` is cut off first. With `value="ab"` on that
  // element, typing `cd` writes `abcd`; for a selector of another form the text is written alone.
  if (selector->starts_with("#")) old_value = existing_value(page->html, selector->substr(1));
  // Going through fill keeps its rule: if the old value and the text are both empty, the call
  // fails.
  if (auto filled = fill(*selector, old_value + std::string(text)); !filled) {
    return std::unexpected(filled.error());
  }
  return selector;
}

BridgeResult<std::string> BrowserPageController::hover(std::string_view kind,
                                                       std::string_view value) {
  auto selector = resolve_locator(kind, value);
  if (!selector) return selector;
  if (auto found = find_element_by_selector(*selector); !found) {
    return std::unexpected(found.error());
  }
  // The value is fixed and an existing attribute is replaced, so hovering again does not add a
  // second one.
  if (auto edited = edit_attribute(*selector, "data-zelk-hover", "1"); !edited) {
    return std::unexpected(edited.error());
  }
  return selector;
}

BridgeResult<std::string> BrowserPageController::press(std::string_view kind,
                                                       std::string_view value,
                                                       std::string_view key_text) {
  auto selector = resolve_locator(kind, value);
  if (!selector) return selector;
  if (auto found = find_element_by_selector(*selector); !found) {
    return std::unexpected(found.error());
  }
  std::string_view key = text::trim_whitespace(key_text);
  // Enter is written in one spelling whatever the caller's case, so ` ENTER ` becomes `Enter`;
  // other keys keep their case and lose only the space around them.
  std::string written = text::ascii_equals_nocase(key, "enter") ? "Enter" : std::string(key);
  // The attribute is overwritten by the next press, so the element carries its latest key and no
  // history.
  if (auto edited = edit_attribute(*selector, "data-zelk-key", written); !edited) {
    return std::unexpected(edited.error());
  }
  return selector;
}

BridgeResult<std::vector<std::string>> BrowserPageController::find_text(
    std::string_view text_arg) const {
  std::string_view wanted = text::trim_whitespace(text_arg);
  if (wanted.empty()) return automation_error("find text cannot be empty");
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  // Needle and lines go through the same lowering, which must stay so for them to compare equal;
  // the ASCII folding used for markup is not enough for page text.
  std::string needle = files::lower_case_full(wanted);
  std::vector<std::string> lines;
  std::string_view rest = page->text;
  while (true) {
    std::size_t end = rest.find('\n');
    // On the last line `end` is npos and substr takes all that is left, which is why the loop
    // tests `end` only after the line was searched.
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (files::lower_case_full(line).find(needle) != std::string::npos) {
      // The line is stored in its original case; the lowered copy serves the comparison alone.
      lines.emplace_back(text::trim_whitespace(line));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // No hit gives an empty list rather than an error.
  return lines;
}

void wait_for_page(std::uint64_t milliseconds) {
  // Blocks the calling thread. The cap is applied before the conversion to a chrono duration, so a
  // larger request is shortened first.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, kMaxPageWaitMs)));
}

BridgeResult<void> BrowserPageController::ensure_loaded() const {
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  return {};
}

// No script is run: the text is compared with a few known shapes in turn and answered from the
// cached page. The exact matches come first and the general `document.` case last, since it would
// take in the others.
BridgeResult<std::string> BrowserPageController::execute_script(
    std::string_view script_text) const {
  auto page = cached_page();
  if (!page) return std::unexpected(page.error());
  std::string_view script = text::trim_whitespace(script_text);
  if (script == "document.body.innerText" || script == "document.body.textContent") {
    return page->text;
  }
  // A page without a title gives an empty string, not an error.
  if (script == "document.title") return page->title.value_or("");
  // An empty result is still a result, because the test is whether the optional holds a value. The
  // two calls accept different property names, so at most one of them answers.
  if (auto text = eval_query_selector_property(script, page->html, false)) return *text;
  if (auto html = eval_query_selector_property(script, page->html, true)) return *html;
  if (auto call = parse_get_attribute(script)) {
    return get_element_attribute(page->html, call->first, call->second);
  }
  if (script.size() > 8 && script.starts_with("document.")) {
    // Other `document.` expressions succeed with a note and part of the page text. The 2000 counts
    // bytes and can fall inside a character, so the piece goes through without_cut_last_char.
    return "// script not fully supported, page text (first 2000 chars):\n" +
           std::string(text::without_cut_last_char(std::string_view(page->text).substr(0, 2000)));
  }
  // What is left does not begin with `document.` and fails; the message quotes at most 80 bytes of
  // the script, so a long one does not flood it.
  return std::unexpected(
      BridgeError{BridgeErrorKind::WebView2,
                  "unsupported script expression: " +
                      std::string(text::without_cut_last_char(script.substr(0, 80)))});
}

}  // namespace zelk::browser
