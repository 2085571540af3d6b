/*
 * Turns a role, text or label locator into a selector string by searching the page, and evaluates
 * the document.querySelector property reads that scripts may use. Tags are sought in a folded copy
 * of the HTML, while ids, names and classes are cut from the original at the same offsets. Role
 * lookups with a name and text lookups share find_element_by_text, which tries id, name, first
 * class and bare tag in that order. The resolvers report a failed search as an automation error;
 * the functions returning an optional answer none, so a caller can try something else.
 */
#include "browser/locators.h"

#include <algorithm>
#include <array>
#include <vector>

#include "browser/html_document.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::browser {
namespace {

// The needle must be folded already. Tags turn into spaces and white space collapses before the
// search, so `save all` is found in `Save<br> All`; an empty needle is found in any chunk.
bool folded_text_contains(std::string_view html_chunk, const std::string& folded_needle) {
  return text::ascii_lower(html_to_text(html_chunk)).find(folded_needle) != std::string::npos;
}

std::string first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_html_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_html_space(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

// The candidate selectors of a known role; empty for any other role.
std::vector<std::string_view> role_candidates(std::string_view role) {
  // The order of a role's candidates is the order they are tried in. The views point at string
  // literals, so they outlive the call.
  if (role == "a" || role == "link") return {"a"};
  if (role == "img" || role == "image") return {"img"};
  if (role == "text" || role == "input" || role == "textbox") return {"input", "textarea"};
  if (role == "radio") return {"input[type=\"radio\"]"};
  if (role == "button") return {"button", "input[type=\"submit\"]", "input[type=\"button\"]"};
  if (role == "select" || role == "listbox" || role == "combobox") return {"select"};
  if (role == "heading") return {"h1", "h2", "h3", "h4", "h5", "h6"};
  if (role == "checkbox") return {"input[type=\"checkbox\"]"};
  return {};
}

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::string> find_element_by_text(std::string_view html, std::string_view tag,
                                                std::string_view text) {
  // A candidate with an attribute test, such as `input[type="radio"]`, cannot be sought as an
  // opening tag, so a lookup by name passes over it.
  if (tag.find('[') != std::string_view::npos) return std::nullopt;
  std::string folded = text::ascii_lower(html);
  std::string folded_tag = text::ascii_lower(tag);
  std::string opening = "<" + folded_tag;
  std::string closing = "</" + folded_tag + ">";
  std::string needle = text::ascii_lower(text);
  std::size_t pos = 0;
  while (true) {
    std::size_t at = folded.find(opening, pos);
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = folded.find(closing, at);
    // Without a closing tag, as with `input`, up to 500 bytes stand for the element. The cut may
    // split a character, which html_to_text repairs.
    if (end == std::string::npos) end = std::min(at + 500, html.size());
    std::string_view chunk = html.substr(at, end - at);
    if (!folded_text_contains(chunk, needle)) {
      // Moves past the opening only, not the whole element, so that elements nested in a rejected
      // one are tried too.
      pos = at + opening.size();
      continue;
    }
    if (auto id = quoted_tag_attribute(chunk, "id")) return "#" + *id;
    if (auto name = quoted_tag_attribute(chunk, "name")) {
      return std::string(tag) + attribute_selector("name", *name);
    }
    if (auto css_class = quoted_tag_attribute(chunk, "class")) {
      // A class selector holds one class, so `btn wide` gives `button.btn` for tag `button`.
      std::string word = first_word(*css_class);
      if (!word.empty()) return std::string(tag) + "." + word;
    }
    return std::string(tag);
  }
}

BridgeResult<std::string> resolve_role_locator(std::string_view html, std::string_view role,
                                               std::optional<std::string_view> name) {
  std::string folded_role = text::ascii_lower(text::trim_whitespace(role));
  std::vector<std::string_view> candidates = role_candidates(folded_role);
  // A role outside the table is taken as the value of a role attribute, `tab` becoming
  // `[role="tab"]`, and accepted only if the page yields something for it.
  if (candidates.empty()) {
    std::string selector = attribute_selector("role", folded_role);
    if (!select_elements(html, selector).empty()) return selector;
    return automation_error("role not found: " + folded_role);
  }
  if (name) {
    for (std::string_view candidate : candidates) {
      if (auto found = find_element_by_text(html, candidate, *name)) return *found;
    }
    return automation_error("role=" + folded_role + " text=" + std::string(*name) + " not found");
  }
  std::string folded = text::ascii_lower(html);
  for (std::string_view candidate : candidates) {
    // Passes on to the next candidate, so a page whose only button is a submit input still
    // resolves through the second entry.
    if (select_elements(html, candidate).empty()) continue;
    std::string pattern = candidate.find('[') != std::string_view::npos
                              ? std::string("<input")
                              : text::concat({"<", candidate});
    std::size_t at = folded.find(pattern);
    if (at != std::string::npos) {
      if (auto id = quoted_tag_attribute(html.substr(at, 300), "id")) return "#" + *id;
    }
    return std::string(candidate);
  }
  return automation_error("role not found: " + folded_role);
}

BridgeResult<std::string> resolve_text_locator(std::string_view html, std::string_view text) {
  static constexpr std::array<std::string_view, 10> kTags = {"button", "a",  "label", "span", "div",
                                                             "p",      "h1", "h2",    "h3",   "li"};
  // The order of the tags decides, not the order in the page: a `div` around a button is
  // considered only after the button itself.
  for (std::string_view tag : kTags) {
    if (auto found = find_element_by_text(html, tag, text)) return *found;
  }
  return automation_error("text not found: " + std::string(text));
}

BridgeResult<std::string> map_labels_to_inputs(std::string_view html, std::string_view text) {
  std::string folded = text::ascii_lower(html);
  std::string needle = text::ascii_lower(text);
  std::size_t pos = 0;
  while (true) {
    std::size_t at = folded.find("<label", pos);
    if (at == std::string::npos) break;
    std::size_t end = folded.find("</label>", at);
    if (end == std::string::npos) end = html.size();
    std::string_view chunk = html.substr(at, end - at);
    if (folded_text_contains(chunk, needle)) {
      // `<label for="mail">E-mail</label>` sought by `e-mail` gives `#mail`, the input rather than
      // the label.
      if (auto target = quoted_tag_attribute(chunk, "for")) return "#" + *target;
      if (std::string_view(folded).substr(at, end - at).find("<input") != std::string_view::npos) {
        if (auto id = quoted_tag_attribute(chunk, "id")) return "#" + *id;
        return std::string("label input");
      }
    }
    // Six is the length of `<label`. Labels with the right text but no target also end up here,
    // and the search goes on.
    pos = at + 6;
  }
  return automation_error("label not found: " + std::string(text));
}

std::optional<std::string> parse_js_string_literal(std::string_view text) {
  text = text::trim_whitespace(text);
  if (text.empty()) return std::nullopt;
  char quote = text.front();
  if (quote != '`' && quote != '\'' && quote != '"') return std::nullopt;
  // Starts behind the opening quote and wants the same character again, so `'a"b'` gives `a"b`.
  // Text after the literal is ignored; callers step over it themselves.
  std::size_t end = text.find(quote, 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, end - 1));
}

std::optional<std::string> eval_query_selector_property(std::string_view expression,
                                                        std::string_view html, bool inner_html) {
  constexpr std::string_view kPrefix = "document.querySelector(";
  std::string_view rest = text::trim_whitespace(expression);
  if (!rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  // The literal must follow the parenthesis directly.
  if (rest.empty() || is_html_space(rest.front())) return std::nullopt;
  auto selector = parse_js_string_literal(rest);
  if (!selector) return std::nullopt;
  // Content plus two quotes is what the literal occupies, counted from the start of `rest`; this
  // is why nothing may stand before the quote.
  rest = skip_spaces(rest.substr(selector->size() + 2));
  if (rest.empty() || rest.front() != ')') return std::nullopt;
  rest = skip_spaces(rest.substr(1));
  if (inner_html) {
    if (!rest.starts_with(".innerHTML")) return std::nullopt;
    return select_elements(html, *selector);
  }
  if (!rest.starts_with(".innerText") && !rest.starts_with(".textContent")) return std::nullopt;
  // A selector that matches nothing gives an empty string, which still counts as an answer; none
  // is kept for expressions of another shape.
  return html_to_text(select_elements(html, *selector));
}

}  // namespace zelk::browser
