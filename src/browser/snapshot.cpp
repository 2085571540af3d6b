/*
 * Turns a page's HTML into an indented listing of its elements, each with a role, a name and a
 * reference such as e1 that stands for a selector. One forward scan takes each opening tag, works
 * out its role, drops roles that are not listed, then builds its locator and name; no document
 * tree is built. The snapshot method runs this on the cached page and then replaces the shared
 * reference map, so references from an earlier snapshot no longer count.
 */
#include "browser/snapshot.h"

#include <cctype>
#include <set>

#include "browser/html_document.h"
#include "browser/page_state.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::browser {
namespace {

bool is_ascii_alnum(char c) {
  // The cast matters: a negative char, as in non-ASCII bytes, is undefined input for isalnum.
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Takes the first word of an already lowercased tag and trims other characters from its ends, so
// br/ gives br while a hyphen inside a name stays. The result is empty when the word has no letter
// or digit.
std::string snapshot_tag_name(std::string_view folded_tag) {
  std::size_t start = 0;
  while (start < folded_tag.size() && is_html_space(folded_tag[start])) ++start;
  std::size_t end = start;
  while (end < folded_tag.size() && !is_html_space(folded_tag[end])) ++end;
  std::string_view name = folded_tag.substr(start, end - start);
  while (!name.empty() && !is_ascii_alnum(name.front())) name.remove_prefix(1);
  while (!name.empty() && !is_ascii_alnum(name.back())) name.remove_suffix(1);
  return std::string(name);
}

// The role of an element without a role attribute. An input without a type counts as text, and
// types not named here, such as email, become textbox. The results generic and none are listed in
// neither mode.
std::string implicit_role(std::string_view name, std::string_view tag_text,
                          std::string_view folded_tag) {
  if (name == "a") return folded_tag.find("href") != std::string_view::npos ? "link" : "generic";
  // The digit range keeps hr, also two characters long, from passing as a heading.
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return "heading";
  if (name == "li") return "listitem";
  if (name == "input") {
    std::string type = text::ascii_lower(tag_attribute(tag_text, "type").value_or("text"));
    if (type == "radio") return "radio";
    if (type == "reset" || type == "submit" || type == "button") return "button";
    if (type == "search") return "searchbox";
    if (type == "hidden") return "none";
    if (type == "checkbox") return "checkbox";
    return "textbox";
  }
  if (name == "button" || name == "summary") return "button";
  if (name == "select") return "combobox";
  if (name == "textarea") return "textbox";
  return "generic";
}

// Whether a role is listed; headings and list items only outside interactive mode.
bool listed_role(std::string_view role, bool interactive) {
  for (std::string_view always :
       {"link", "button", "textbox", "checkbox", "radio", "combobox", "searchbox"}) {
    if (role == always) return true;
  }
  return !interactive && (role == "heading" || role == "listitem");
}

std::string first_class(std::string_view classes) {
  std::size_t start = 0;
  while (start < classes.size() && is_html_space(classes[start])) ++start;
  std::size_t end = start;
  while (end < classes.size() && !is_html_space(classes[end])) ++end;
  return std::string(classes.substr(start, end - start));
}

// Tries the attributes in a fixed order and falls back to the bare tag name. A button with class
// "btn primary" and no id, data-testid or name gives button.btn; the href and type are looked at
// only when there is no class to use.
std::string element_locator(std::string_view name, std::string_view tag_text) {
  auto bracketed = [&](std::string_view attribute, const std::string& value) {
    return std::string(name) + "[" + std::string(attribute) + "=\"" + value + "\"]";
  };
  if (auto id = tag_attribute(tag_text, "id"); id && !id->empty()) return "#" + *id;
  if (auto v = tag_attribute(tag_text, "data-testid"); v && !v->empty()) {
    return bracketed("data-testid", *v);
  }
  if (auto v = tag_attribute(tag_text, "name"); v && !v->empty()) return bracketed("name", *v);
  if (auto v = tag_attribute(tag_text, "class")) {
    std::string c = first_class(*v);
    if (!c.empty()) return std::string(name) + "." + c;
  }
  // An href of 80 bytes or more is passed over, which keeps locators short.
  if (auto v = tag_attribute(tag_text, "href"); v && !v->empty() && v->size() < 80) {
    return bracketed("href", *v);
  }
  if (auto v = tag_attribute(tag_text, "type"); v && !v->empty()) return bracketed("type", *v);
  return std::string(name);
}

// The first of the three attributes that is present decides, even if empty, whereas value must
// have content. Otherwise the name is the text up to the next tag: a link holding Docs followed by
// a nested element is named Docs. With no further tag the name is empty.
std::string accessible_name(std::string_view html, std::size_t after_tag,
                            std::string_view tag_text) {
  for (std::string_view attribute : {"aria-label", "placeholder", "title"}) {
    if (auto v = tag_attribute(tag_text, attribute)) return normalize_accessible_name(*v);
  }
  if (auto v = tag_attribute(tag_text, "value"); v && !v->empty()) {
    return normalize_accessible_name(*v);
  }
  std::size_t next = html.find('<', after_tag);
  std::string_view following = next == std::string_view::npos
                                   ? std::string_view()
                                   : html.substr(after_tag, next - after_tag);
  return normalize_accessible_name(html_to_text(following));
}

std::string with_single_quotes(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return text;
}

}  // namespace

std::string normalize_accessible_name(std::string_view text) {
  // White space is collapsed before the cut, so runs of blanks do not use up the 120 characters.
  return std::string(text::take_chars(collapse_white_space(text), 120));
}

PageSnapshot parse_html_snapshot(std::string_view html, std::string_view title,
                                 std::string_view url, bool interactive) {
  PageSnapshot out;
  std::set<std::string> used_locators;
  std::string lines;
  int n = 1;
  std::size_t pos = 0;
  // The scan usually stops at the element limit, early in a large page: each tag is folded
  // as it is reached rather than the whole page up front.
  std::string folded_tag;
  // n is the number the next listed element will get, so skipped tags do not count towards the
  // limit.
  while (n <= kMaxSnapshotElements) {
    std::size_t lt = html.find('<', pos);
    // The second test also guards the read of html[lt + 1] below.
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    char next = html[lt + 1];
    if (next == '!' || next == '/' || next == '?') {
      pos = lt + 1;
      continue;
    }
    std::size_t gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      pos = lt + 1;
      continue;
    }
    pos = gt + 1;
    // The text between the brackets, in its original case, because attribute values must be kept
    // as written; only the folded copy is used for matching names.
    std::string_view tag_text = html.substr(lt + 1, gt - lt - 1);
    folded_tag.assign(tag_text);
    for (char& c : folded_tag) c = text::ascii_lower(c);
    std::string name = snapshot_tag_name(folded_tag);
    if (name.empty()) continue;
    // An explicit role wins over the tag: a div with role button is listed, and a button with role
    // presentation is not.
    auto explicit_role = tag_attribute(tag_text, "role");
    std::string role = explicit_role ? text::ascii_lower(*explicit_role)
                                     : implicit_role(name, tag_text, folded_tag);
    if (!listed_role(role, interactive)) continue;
    std::string locator = element_locator(name, tag_text);
    // A locator is listed once. Of two li tags without attributes both would be li, so the second
    // is left out and uses no number. Unlisted roles were dropped earlier and so reserve no
    // locator.
    if (!used_locators.insert(locator).second) continue;
    std::string element_name = accessible_name(html, gt + 1, tag_text);
    std::string reference = text::concat({"e", std::to_string(n++)});
    out.refs[reference] =
        SnapshotRef{role, locator,
                    element_name.empty() ? std::nullopt : std::optional<std::string>(element_name)};
    // Only the printed form is altered, as a newline would break the one-line entry; refs keeps
    // the exact locator for later actions. A link to /x named Docs prints as link "Docs" [ref=e1,
    // loc=a[href='/x']].
    std::string shown_locator = with_single_quotes(locator);
    for (char& c : shown_locator) {
      if (c == '\n') c = ' ';
    }
    std::string shown_name = with_single_quotes(element_name);
    lines += "\n  - " + role;
    if (!shown_name.empty()) lines += " \"" + shown_name + "\"";
    lines += " [ref=" + reference + ", loc=" + shown_locator + "]";
  }
  // A blank title shows as page in the header line only; out.title keeps what was given.
  std::string header_title =
      text::trim_whitespace(title).empty() ? "page" : with_single_quotes(std::string(title));
  out.snapshot = "- document \"" + header_title + "\"";
  out.snapshot += lines.empty() ? "\n- (empty)" : lines;
  out.title = std::string(title);
  out.url = std::string(url);
  out.html = std::string(html);
  return out;
}

BridgeResult<PageSnapshot> BrowserPageController::snapshot(bool interactive) {
  auto entry = current_entry();
  if (!entry) return navigation_error("no page loaded");
  PageSnapshot snap;
  {
    // Read in place: a copy of a large page would cost more than the listing.
    std::lock_guard lock(state_->pages_mutex);
    auto page = state_->pages.find(entry->id);
    if (page == state_->pages.end()) return navigation_error("page content not cached");
    snap = parse_html_snapshot(page->second.html, page->second.title.value_or(""), entry->url,
                               interactive);
  }
  // Reached only after the listing succeeded, so a failed snapshot leaves the old references in
  // place. The pages lock is already released, which keeps this mutex from being held together
  // with another.
  std::lock_guard lock(state_->ref_mutex);
  state_->ref_map.clear();
  for (const auto& [reference, ref] : snap.refs) {
    state_->ref_map[reference] = ref.loc;
    // Stored under both spellings, so a target can be looked up as e1 or @e1 without stripping the
    // sign.
    state_->ref_map["@" + reference] = ref.loc;
  }
  return snap;
}

}  // namespace zelk::browser
