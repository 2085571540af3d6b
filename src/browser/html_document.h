#pragma once
// The page model of the browser bridge: there is no element tree, only scans of the HTML text
// as the server sent it. Names, markers and selectors are compared with ASCII case folding and
// positions found in the folded copy slice the original text. Every function is pure and
// total: malformed HTML only changes what is found.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::browser {

// Tab, line feed, form feed, carriage return, space.
bool is_html_space(char c);

// The selector language: a tag, `#id`, `.class` or `[name="value"]`.
struct SimpleSelector {
  std::string tag;
  std::optional<std::string> id;
  std::optional<std::string> css_class;
  std::optional<std::pair<std::string, std::string>> attr;
};

// The value of `name=` in a start tag's text, quoted or bare.
std::optional<std::string> tag_attribute(std::string_view tag_text, std::string_view name);
// A non-empty value written as name="..." or name='...' anywhere in `text`.
std::optional<std::string> quoted_tag_attribute(std::string_view text, std::string_view name);
// The trimmed content of the first title element; none when missing or blank.
std::optional<std::string> extract_html_title(std::string_view html);
// The visible text: tags, scripts and styles dropped, white space collapsed to single spaces.
std::string html_to_text(std::string_view html);
// The same for HTML already known to be well-formed UTF-8, which is not checked again.
std::string well_formed_html_to_text(std::string_view html);
// The words of `text` (split on Unicode white space) joined with single spaces.
std::string collapse_white_space(std::string_view text);
// Escapes a value for a double-quoted selector value.
std::string escape_css_string(std::string_view text);
// &, ", < and > as character references, for a value inside markup.
std::string escape_html(std::string_view text);
// `[name="value"]` with the value escaped.
std::string attribute_selector(std::string_view name, std::string_view value);

// Callers fold the selector first.
SimpleSelector parse_simple_selector(std::string_view selector);
// `folded_tag` is the folded text of a start tag, `tag_name` its name.
bool tag_matches_selector(std::string_view folded_tag, std::string_view tag_name,
                          const SimpleSelector& selector);

// The inner HTML of every matching element, one per line; an element without a closing tag
// counts as U+200B. Empty when nothing matches.
std::string select_elements(std::string_view html, std::string_view selector);
// The whole HTML with `name="value"` written into the first matching start tag; none when no
// tag matches.
std::optional<std::string> set_element_attribute(std::string_view html, std::string_view selector,
                                                 std::string_view name, std::string_view value);
// The quoted value of `name` on the first matching tag; empty when absent.
std::string get_element_attribute(std::string_view html, std::string_view selector,
                                  std::string_view name);

}  // namespace zelk::browser
