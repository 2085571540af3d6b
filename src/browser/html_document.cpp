/*
 * Reads and edits HTML as flat text: a selector is parsed into tag, id, class and attribute parts,
 * and start tags are found by scanning for `<` and `>`. Matching runs on an ASCII-lowered copy
 * whose offsets equal those of the original, so the slices handed back keep the page's own letter
 * case. The element functions share one path: fold and parse the selector, scan the folded page,
 * test the tags, then cut or splice the original. Text extraction takes another path, where
 * visible runs stream into a collapser that writes straight into the result's buffer.
 */
#include "browser/html_document.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "text/ascii.h"
#include "text/byte_words.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::browser {
namespace {

// Stands in for the content of an element without a closing tag. Not being empty, it lets
// `<input>` count as found where callers test select_elements for an empty result.
constexpr std::string_view kZeroWidthSpace = "\u200B";

std::string_view trim_html_space(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
  return text;
}

// One start tag found by the scan: positions of its `<` and `>` in the HTML.
struct StartTag {
  std::size_t open = 0;
  std::size_t close = 0;
  // What stands between the brackets, viewed in the folded page, so it is valid only while that
  // string lives.
  std::string_view folded_text;
  std::string_view name;
};

std::string_view start_tag_name(std::string_view folded_text) {
  // Leading space is dropped before the name is read and slashes after it, so `br/` gives `br`;
  // blank text gives an empty name.
  std::string_view rest = trim_html_space(folded_text);
  std::size_t end = 0;
  while (end < rest.size() && !is_html_space(rest[end])) ++end;
  std::string_view name = rest.substr(0, end);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// Offers each start tag of `folded` in order until `visit` answers true (stop).
void scan_start_tags(std::string_view folded, const std::function<bool(const StartTag&)>& visit) {
  std::size_t pos = 0;
  while (true) {
    std::size_t lt = folded.find('<', pos);
    // A `<` as the page's last byte cannot open a tag, and the tests below need the byte after it.
    if (lt == std::string_view::npos || lt + 1 >= folded.size()) return;
    if (folded[lt + 1] == '/') {
      pos = lt + 1;
      continue;
    }
    if (folded.substr(lt, 4) == "<!--") {
      pos = lt + 4;
      continue;
    }
    std::size_t gt = folded.find('>', lt + 1);
    // With no `>` left in the page, no later tag can be complete either, so the scan ends.
    if (gt == std::string_view::npos) return;
    StartTag tag{lt, gt, folded.substr(lt + 1, gt - lt - 1), {}};
    tag.name = start_tag_name(tag.folded_text);
    if (visit(tag)) return;
    // Resuming behind the `>` means a `<` inside this tag's own text is not offered as another
    // tag.
    pos = gt + 1;
  }
}

// The result's views point into `folded_html`, so the caller must keep that string alive while it
// uses the tag.
std::optional<StartTag> first_matching_tag(std::string_view folded_html,
                                           const SimpleSelector& selector) {
  std::optional<StartTag> found;
  scan_start_tags(folded_html, [&](const StartTag& tag) {
    if (!tag_matches_selector(tag.folded_text, tag.name, selector)) return false;
    found = tag;
    return true;
  });
  return found;
}

// Tries both quote styles around the exact value: prefix `id=` and value `go` look for `id="go"`,
// then `id='go'`. The value must be folded like the haystack.
bool contains_quoted(std::string_view haystack, std::string_view prefix, std::string_view value) {
  for (char quote : {'"', '\''}) {
    std::string needle(prefix);
    needle += quote;
    needle += value;
    needle += quote;
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

// No class list is parsed; the tag text is searched for the class beside a quote or space, as in
// `class="btn"`, `class="btn ` or ` btn"`.
bool matches_class(std::string_view tag, std::string_view c) {
  const std::string forms[] = {
      text::concat({"class=\"", c, "\""}), text::concat({"class='", c, "'"}),
      text::concat({"class=\"", c, " "}),  text::concat({"class='", c, " "}),
      text::concat({" ", c, "\""}),        text::concat({" ", c, "'"}),
  };
  for (const auto& form : forms) {
    if (tag.find(form) != std::string_view::npos) return true;
  }
  return false;
}

// Where the attribute `name` starts in the folded tag text and where its old text ends;
// none when the tag has no such attribute.
std::optional<std::pair<std::size_t, std::size_t>> attribute_span(std::string_view folded_tag,
                                                                  std::string_view folded_name) {
  // An empty name would be found at every position and could pass for the attribute in front of a
  // bare `=`.
  if (folded_name.empty()) return std::nullopt;
  std::size_t from = 0;
  // In `input value="ab" id=x` the name `value` is found at 6, its closing quote stands at 15, and
  // the span is {6, 16}.
  while (true) {
    std::size_t at = folded_tag.find(folded_name, from);
    if (at == std::string_view::npos) return std::nullopt;
    // Moved on before the tests, so that a rejected hit is not found again and the loop comes to
    // an end.
    from = at + 1;
    // The name must open the text or follow a space; `value` is thus not taken from
    // `data-value="x"`.
    if (at > 0 && !is_html_space(folded_tag[at - 1])) continue;
    std::size_t p = at + folded_name.size();
    while (p < folded_tag.size() && is_html_space(folded_tag[p])) ++p;
    // Requiring `=` rejects longer names such as `value2`, and an attribute written without a
    // value counts as absent.
    if (p >= folded_tag.size() || folded_tag[p] != '=') continue;
    ++p;
    while (p < folded_tag.size() && is_html_space(folded_tag[p])) ++p;
    if (p >= folded_tag.size()) return std::pair{at, p};
    char c = folded_tag[p];
    if (c == '"' || c == '\'') {
      std::size_t quote = folded_tag.find(c, p + 1);
      // The span includes the closing quote; when that is missing it runs to the end of the tag,
      // so a replacement leaves no half value behind.
      return std::pair{at, quote == std::string_view::npos ? folded_tag.size() : quote + 1};
    }
    std::size_t end = p;
    while (end < folded_tag.size() && !is_html_space(folded_tag[end])) ++end;
    return std::pair{at, end};
  }
}

// The first `marker` (folded, starting with `<`) at or after `from`, compared folded.
std::size_t find_marker(std::string_view html, std::string_view marker, std::size_t from) {
  for (std::size_t lt = html.find('<', from); lt != std::string_view::npos;
       lt = html.find('<', lt + 1)) {
    if (html.size() - lt >= marker.size() &&
        text::ascii_equals_nocase(html.substr(lt, marker.size()), marker)) {
      return lt;
    }
  }
  return std::string_view::npos;
}

// Offers `keep` the runs of text outside tags, scripts and styles, in order, with a single
// space for each tag outside scripts and styles. Markers are compared folded where a `<`
// stands, so the page is never folded whole.
template <typename Keep>
void scan_visible_runs(std::string_view html, Keep&& keep) {
  // `i` must not exceed the page size, or the subtraction would wrap; the calls below pass the
  // position of a `<` that was found.
  auto starts = [html](std::size_t i, std::string_view marker) {
    return html.size() - i >= marker.size() &&
           text::ascii_equals_nocase(html.substr(i, marker.size()), marker);
  };
  bool in_script = false, in_style = false;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) lt = html.size();
    if (!in_script && !in_style && lt > i) keep(html.substr(i, lt - i));
    if (lt == html.size()) return;
    bool in_tag = false;
    // Only a tag whose name starts with an s can open a script or a style.
    const bool s_tag = lt + 1 < html.size() && (html[lt + 1] | 0x20) == 's';
    if (s_tag && starts(lt, "<script") && lt + 7 < html.size()) {
      in_script = in_tag = true;
    } else if (s_tag && starts(lt, "<style") && lt + 6 < html.size()) {
      in_style = in_tag = true;
    } else if (in_script && starts(lt, "</script>")) {
      in_script = false;
      in_tag = true;
    } else if (in_style && starts(lt, "</style>")) {
      in_style = false;
      in_tag = true;
    } else if (!in_script && !in_style) {
      in_tag = true;
    }
    // Inside a script or style, a `<` that does not end it, as in `a<b`, moves the scan by one
    // byte instead of to the next `>`.
    i = lt + 1;
    if (!in_tag) continue;
    const std::size_t gt = html.find('>', i);
    // A tag that is never closed drops the rest of the page.
    if (gt == std::string_view::npos) return;
    // Keeps words on both sides of a tag apart. An opening script tag has set its flag by now and
    // gives no space, but its end tag does: `a<script>x</script>b` gives `a b`.
    if (!in_script && !in_style) keep(std::string_view(" "));
    i = gt + 1;
  }
}

// Writes well-formed text with each run of Unicode white space as one space and none at the
// ends, into room the caller gave (never more than the text added).
class WhiteSpaceCollapser {
 public:
  // `out` must have room for as many bytes as will be added in total; nothing here checks the
  // bound.
  explicit WhiteSpaceCollapser(char* out) : begin_(out), end_(out) {}

  // May be called repeatedly: an owed space carries over, so the runs `a `, ` ` and `b` come out
  // as `a b`.
  void add(std::string_view text) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    // Each round takes a whole word or the characters that begin in the next eight bytes. One that
    // straddles the mark carries `i` past it, so the next round still starts on a character.
    while (i < size) {
      if (size - i >= text::kWordBytes && copy_plain_word(data + i)) {
        i += text::kWordBytes;
        continue;
      }
      // A word the collapse changes, or the text's last bytes: one character at a time
      // up to the next word.
      for (const std::size_t stop = std::min(size, i + text::kWordBytes); i < stop;)
        i += add_character(data + i);
    }
  }

  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  // Copies eight bytes of ASCII text that the collapse leaves as they are, if they are
  // that: no control character (tabs and line ends among them), no two spaces side by
  // side, and no space where it would be dropped or doubled (first after another, first of
  // all, or last, before bytes not seen yet). Whether it did.
  bool copy_plain_word(const char* at) {
    const std::uint64_t word = text::load_word(at);
    if (text::word_has_non_ascii(word) || text::word_has_byte_below(word, 0x20)) return false;
    const std::uint64_t spaces = text::word_byte_flags(word, ' ');
    // Flags sit in the top bit of their byte, the first character in the lowest byte. For `a
    // bcdef` bits 15 and 23 are set, and shifting by 8 makes them meet at 15; the second test
    // catches a space in the last byte.
    if ((spaces & (spaces >> 8)) != 0 || (spaces >> 56) != 0) return false;
    if ((spaces & 0x80) != 0) {
      if (pending_space_ || end_ == begin_) return false;
    } else if (pending_space_) {
      *end_++ = ' ';
    }
    // Refusals return before anything is written, so add can still pass the same bytes to
    // add_character.
    pending_space_ = false;
    std::memcpy(end_, at, text::kWordBytes);
    end_ += text::kWordBytes;
    return true;
  }

  // Adds the well-formed character at `at`; its length.
  std::size_t add_character(const char* at) {
    const auto lead = static_cast<unsigned char>(*at);
    if (lead < 0x80) {
      if (text::is_ascii_space(static_cast<char>(lead))) {
        // White space is only noted here, and not even that before the first output; put writes it
        // once a character follows, so none remains at either end.
        pending_space_ = end_ != begin_;
      } else {
        put(at, 1);
      }
      return 1;
    }
    // The length comes from the lead byte alone, which holds only for well-formed text.
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. For E2
    // 80 83 it leaves 2, and the two steps below make 0x80 and then 0x2003, an em space.
    char32_t cp = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(at[k]) & 0x3F);
    }
    if (text::is_white_space(cp)) {
      pending_space_ = end_ != begin_;
    } else {
      put(at, length);
    }
    return length;
  }

  void put(const char* bytes, std::size_t n) {
    // The owed space takes the place of at least one input byte, so output cannot outgrow input.
    if (pending_space_) *end_++ = ' ';
    pending_space_ = false;
    std::memcpy(end_, bytes, n);
    end_ += n;
  }

  char* begin_;
  // Next byte to write; while it equals begin_ nothing has been written, which is how leading
  // white space is recognised.
  char* end_;
  // White space was seen after written text but is not written yet; if nothing follows, it is
  // dropped.
  bool pending_space_ = false;
};

}  // namespace

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::optional<std::string> tag_attribute(std::string_view tag_text, std::string_view name) {
  // The name is sought in the folded copy and the value cut from the original at the same offset:
  // asking `ID="Go"` for `id` gives `Go`.
  std::string folded = text::ascii_lower(tag_text);
  std::size_t at = folded.find(text::ascii_lower(name) + "=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t p = at + name.size() + 1;
  while (p < tag_text.size() && is_html_space(tag_text[p])) ++p;
  if (p >= tag_text.size()) return std::nullopt;
  char c = tag_text[p];
  if (c == '"' || c == '\'') {
    std::size_t end = tag_text.find(c, p + 1);
    // An unclosed quote gives none here, whereas quoted_tag_attribute takes the rest of the text.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag_text.substr(p + 1, end - p - 1));
  }
  std::size_t end = p;
  while (end < tag_text.size() && !is_html_space(tag_text[end]) && tag_text[end] != '/' &&
         tag_text[end] != '>') {
    ++end;
  }
  return std::string(tag_text.substr(p, end - p));
}

std::optional<std::string> quoted_tag_attribute(std::string_view text, std::string_view name) {
  std::string folded = text::ascii_lower(text);
  std::string folded_name = text::ascii_lower(name);
  // Double quotes are tried over the whole text first, so a double-quoted value wins over an
  // earlier single-quoted one.
  for (char quote : {'"', '\''}) {
    std::string pattern = folded_name + "=" + quote;
    std::size_t at = folded.find(pattern);
    if (at == std::string::npos) continue;
    std::size_t start = at + pattern.size();
    std::size_t end = text.find(quote, start);
    // Some callers pass pieces cut at a fixed length, where the closing quote may be gone; what
    // remains is taken as the value.
    if (end == std::string_view::npos) end = text.size();
    // An empty value counts as missing, so callers that put `#` before an id do not end up with a
    // bare `#`.
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

std::optional<std::string> extract_html_title(std::string_view html) {
  std::size_t open = find_marker(html, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t gt = html.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  // Searching from the `>` puts the closing marker behind it, so the length computed below cannot
  // wrap.
  std::size_t close = find_marker(html, "</title>", gt);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view title = text::trim_whitespace(html.substr(gt + 1, close - gt - 1));
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

std::string html_to_text(std::string_view html) {
  if (text::is_valid_utf8(html)) return well_formed_html_to_text(html);
  // Other text is kept whole first and repaired.
  std::string kept;
  // Enough for the kept text: the one space given for a tag replaces at least its two brackets.
  kept.reserve(html.size());
  scan_visible_runs(html, [&](std::string_view run) { kept.append(run); });
  return collapse_white_space(kept);
}

// `html` must be well-formed, because the collapser trusts lead bytes and would read beyond a
// character cut short; html_to_text makes that check first.
std::string well_formed_html_to_text(std::string_view html) {
  // Tags and scripts end at ASCII marks, which never stand inside a character: the kept runs
  // of a well-formed page are well-formed, and go through the collapse as they are found,
  // with no copy of the page between.
  std::string out;
  // The page size bounds the output, and the length the callback returns becomes the string's
  // final size.
  out.resize_and_overwrite(html.size(), [&](char* data, std::size_t) {
    WhiteSpaceCollapser collapsed(data);
    scan_visible_runs(html, [&](std::string_view run) { collapsed.add(run); });
    return collapsed.size();
  });
  return out;
}

std::string collapse_white_space(std::string_view text_in) {
  // Cut pieces of a page may end inside a character; those read as U+FFFD.
  std::string repaired;
  if (!text::is_valid_utf8(text_in)) {
    // `repaired` is declared outside this block because `text_in` views it until the collapse is
    // done.
    repaired = text::decode_utf8_lossy(text_in);
    text_in = repaired;
  }
  std::string out;
  // Sized after the repair, since a single bad byte can grow into the three bytes of U+FFFD.
  out.resize_and_overwrite(text_in.size(), [text_in](char* data, std::size_t) {
    WhiteSpaceCollapser collapsed(data);
    collapsed.add(text_in);
    return collapsed.size();
  });
  return out;
}

std::string escape_css_string(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_html(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // One pass over the input, so the `&` of an inserted reference is not escaped again. Single
  // quotes stay, which suits the double-quoted values set_element_attribute writes.
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string attribute_selector(std::string_view name, std::string_view value) {
  return text::concat({"[", name, "=\"", escape_css_string(value), "\"]"});
}

SimpleSelector parse_simple_selector(std::string_view selector) {
  SimpleSelector out;
  std::string_view text = trim_html_space(selector);
  // A bracket decides the form before `#` and `.` are looked at, so those may appear in the value.
  // `input[type="radio"]` gives tag `input` and attribute {`type`, `radio`}.
  if (std::size_t bracket = text.find('['); bracket != std::string_view::npos) {
    out.tag = std::string(text.substr(0, bracket));
    std::string_view inner = text.substr(bracket + 1);
    while (!inner.empty() && inner.back() == ']') inner.remove_suffix(1);
    if (std::size_t eq = inner.find('='); eq != std::string_view::npos) {
      std::string_view value = trim_html_space(inner.substr(eq + 1));
      for (char quote : {'"', '\''}) {
        while (!value.empty() && value.front() == quote) value.remove_prefix(1);
        while (!value.empty() && value.back() == quote) value.remove_suffix(1);
      }
      out.attr = std::pair{std::string(trim_html_space(inner.substr(0, eq))), std::string(value)};
    }
    return out;
  }
  std::string_view rest = text;
  // `div#main.wide` gives tag `div` and id `main`, and leaves `.wide` for the class step below.
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    out.tag = std::string(text.substr(0, hash));
    std::size_t end = text.find_first_of("#.", hash + 1);
    if (end == std::string_view::npos) end = text.size();
    out.id = std::string(text.substr(hash + 1, end - hash - 1));
    rest = text.substr(end);
  }
  if (std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    // The tag is read here only when no id part came first; `li.item` gives tag `li` and class
    // `item`.
    if (!out.id && out.tag.empty()) out.tag = std::string(rest.substr(0, dot));
    out.css_class = std::string(rest.substr(dot + 1));
    return out;
  }
  // An empty selector sets no part and would match every tag; find_element_by_selector and
  // edit_attribute refuse one before it gets here.
  if (!out.id) out.tag = std::string(text);
  return out;
}

bool tag_matches_selector(std::string_view folded_tag, std::string_view tag_name,
                          const SimpleSelector& selector) {
  // Parts the selector lacks are not tested and those present must all hold. The name is compared
  // whole, so `a` does not match `abbr`.
  if (!selector.tag.empty() && selector.tag != tag_name) return false;
  if (selector.id && !contains_quoted(folded_tag, "id=", *selector.id)) return false;
  if (selector.css_class && !matches_class(folded_tag, *selector.css_class)) return false;
  if (selector.attr &&
      !contains_quoted(folded_tag, selector.attr->first + "=", selector.attr->second)) {
    return false;
  }
  return true;
}

std::string select_elements(std::string_view html, std::string_view selector) {
  SimpleSelector parsed = parse_simple_selector(text::ascii_lower(selector));
  std::string folded = text::ascii_lower(html);
  std::string out;
  bool first = true;
  scan_start_tags(folded, [&](const StartTag& tag) {
    if (!tag_matches_selector(tag.folded_text, tag.name, parsed)) return false;
    std::string closing = "</" + std::string(tag.name) + ">";
    std::size_t end = folded.find(closing, tag.close + 1);
    // A flag rather than a test of `out`, because the first match may have empty content and still
    // needs its line.
    if (!first) out += '\n';
    first = false;
    if (end == std::string::npos) {
      out += kZeroWidthSpace;
    } else {
      out += html.substr(tag.close + 1, end - tag.close - 1);
    }
    // Going on from the start tag's end offers nested elements too, so their content can appear
    // within the outer match and again on its own line.
    return false;
  });
  return out;
}

std::optional<std::string> set_element_attribute(std::string_view html, std::string_view selector,
                                                 std::string_view name, std::string_view value) {
  SimpleSelector parsed = parse_simple_selector(text::ascii_lower(selector));
  std::string folded = text::ascii_lower(html);
  std::optional<StartTag> tag = first_matching_tag(folded, parsed);
  if (!tag) return std::nullopt;
  // Escaping keeps a quote in the value from ending the attribute early.
  std::string attribute = std::string(name) + "=\"" + escape_html(value) + "\"";
  std::string tag_text(html.substr(tag->open + 1, tag->close - tag->open - 1));
  // The span counts from the byte after `<`, where `tag_text` starts as well, so its offsets fit
  // without shifting.
  if (auto span = attribute_span(tag->folded_text, text::ascii_lower(name))) {
    tag_text.replace(span->first, span->second - span->first, attribute);
  } else {
    std::string_view trimmed = tag_text;
    while (!trimmed.empty() && is_html_space(trimmed.back())) trimmed.remove_suffix(1);
    if (!trimmed.empty() && trimmed.back() == '/') {
      // A self-closing tag keeps its slash last: `br/` becomes `br id="x"/`. The insert may move
      // the buffer that `trimmed` views, so `trimmed` must not be read afterwards.
      tag_text.insert(tag_text.rfind('/'), " " + attribute);
    } else {
      tag_text += " " + attribute;
    }
  }
  std::string out(html.substr(0, tag->open + 1));
  out += tag_text;
  out += html.substr(tag->close);
  return out;
}

std::string get_element_attribute(std::string_view html, std::string_view selector,
                                  std::string_view name) {
  SimpleSelector parsed = parse_simple_selector(text::ascii_lower(selector));
  std::string folded = text::ascii_lower(html);
  std::optional<StartTag> tag = first_matching_tag(folded, parsed);
  if (!tag) return "";
  return quoted_tag_attribute(html.substr(tag->open + 1, tag->close - tag->open - 1), name)
      .value_or("");
}

}  // namespace zelk::browser
