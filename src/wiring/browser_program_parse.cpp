// Reading a browser program: step objects, a JSON script, or one step a line.
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "json/args.h"
#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "wiring/browser_program.h"

namespace zelk::wiring {
namespace {

using Steps = std::expected<std::vector<BrowserStep>, std::string>;

// Trims and lowers the word before the alias lookup, because normalize_browser_action compares
// exact lower-case words: " DblClick " ends up as "click".
std::string canonical_action(std::string_view raw) {
  return normalize_browser_action(text::ascii_lower(text::trim_whitespace(raw)));
}

// A decimal number as a script writes it: an optional sign, digits, a fraction or exponent,
// or the words for infinity and not-a-number.
std::optional<double> decimal_number(std::string_view text) {
  // std::from_chars takes no leading plus, so one is dropped here. "+-5" keeps its plus and
  // therefore fails, instead of being read as -5.
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number has to use up the whole text, so "12px" gives no value rather than 12. A number too
  // large for a double, such as "1e999", is an error too.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Whole counts only: "-5" is refused because from_chars reads no minus sign into an unsigned type,
// and "1.5" because reading stops at the point.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Cut toward zero; below zero is 0, past the range the largest count.
std::uint64_t whole_milliseconds(double value) {
  // Every comparison with NaN is false, so without its own test NaN would reach the cast below,
  // which is undefined for it.
  if (std::isnan(value) || value <= 0) return 0;
  // The bound is 2^64, the first double that no longer fits the type. Casting it or anything
  // larger would be undefined, hence the cap.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// JSON has no infinity or NaN, so these become null: "scroll inf" yields a null `dy`.
nlohmann::json number_value(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// All or nothing: the first bad item ends the reading with its zero-based index, and the steps
// before it are dropped.
Steps steps_from_array(const nlohmann::json& array) {
  std::vector<BrowserStep> steps;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const nlohmann::json& item = array[i];
    const std::string at = "steps[" + std::to_string(i) + "]";
    if (!item.is_object()) return std::unexpected(at + " must be an object");
    const nlohmann::json* raw = json::member(item, "action");
    // `op` is consulted only when `action` is not found. An `action` that is there but is not a
    // string counts as missing, even beside a good `op`.
    if (raw == nullptr) raw = json::member(item, "op");
    const std::string action =
        canonical_action(raw != nullptr && raw->is_string() ? raw->get<std::string>() : "");
    if (action.empty()) return std::unexpected(at + " missing action");
    // The whole object is copied as the arguments and only the two action keys are taken out, so
    // unknown keys travel on with the step.
    BrowserStep step{action, item};
    step.args.erase("action");
    step.args.erase("op");
    // An explicit `selector` wins over a reference. {"action":"click","ref":"e3"} gets selector
    // "e3" and keeps its `ref` as well.
    if (!step.args.contains("selector")) {
      const nlohmann::json* ref = json::member(item, "ref");
      if (ref == nullptr) ref = json::member(item, "element_ref");
      if (ref != nullptr) step.args["selector"] = *ref;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Where a trailing comment begins: " #" followed by white space or the line's end. A "#" that
// starts a word is an id selector ("click #buy"), not a comment.
std::size_t trailing_comment_at(std::string_view line) {
  // Each " #" is tried in turn, since an earlier one may start a selector. In "click #buy # pay"
  // the one at 5 is followed by "b" and passed over; the one at 10 is followed by a space, so the
  // line is cut there.
  for (std::size_t at = line.find(" #"); at != std::string_view::npos;
       at = line.find(" #", at + 1)) {
    if (at + 2 == line.size() || text::is_ascii_space(line[at + 2])) return at;
  }
  return line.size();
}

// The words are put back with one space between them, whatever separated them in the line.
std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// An unreadable "dy=x" falls back to 400, while an unreadable bare word, as in "scroll down",
// leaves `dy` out altogether. Operands after the first are ignored.
nlohmann::json scroll_args(std::span<const std::string_view> operands) {
  if (operands.empty()) return nlohmann::json::object();
  std::string_view first = operands.front();
  if (first.starts_with("dy=")) {
    return {{"dy", number_value(decimal_number(first.substr(3)).value_or(400.0))}};
  }
  auto dy = decimal_number(first);
  if (!dy) return nlohmann::json::object();
  return {{"dy", number_value(*dy)}};
}

// The line must hold at least one word: front() and size() - 1 are wrong for an empty list.
// steps_from_lines keeps to this by skipping blank and comment lines first.
std::expected<BrowserStep, std::string> step_from_line(std::string_view line, std::size_t number) {
  const std::vector<std::string_view> words = text::split_ascii_words(line);
  const std::string action = canonical_action(words.front());
  const std::span<const std::string_view> operands(words.data() + 1, words.size() - 1);
  const std::string at = "line " + std::to_string(number) + ": ";
  if (action == "navigate") {
    if (operands.empty()) return std::unexpected(at + "navigate requires url");
    return BrowserStep{action, {{"url", joined(operands)}}};
  }
  if (action == "click" || action == "fill" || action == "type") {
    if (operands.empty()) return std::unexpected(at + action + " requires selector");
    if (action == "click") return BrowserStep{action, {{"selector", operands.front()}}};
    const std::string typed = joined(operands.subspan(1));
    // The selector is the first word and the rest is the text, stored under both keys: "fill #q
    // red shoes" gives "#q" and "red shoes". With no further words the text is empty, which is
    // allowed.
    return BrowserStep{action, {{"selector", operands.front()}, {"text", typed}, {"value", typed}}};
  }
  if (action == "eval") {
    if (operands.empty()) return std::unexpected(at + "eval requires script");
    return BrowserStep{action, {{"script", joined(operands)}}};
  }
  if (action == "wait") {
    const std::uint64_t ms = operands.empty() ? 1000 : wait_line_milliseconds(operands.front());
    return BrowserStep{action, {{"timeout_ms", ms}}};
  }
  if (action == "scroll") return BrowserStep{action, scroll_args(operands)};
  if (action == "snapshot") return BrowserStep{action, {{"interactive", true}}};
  // Only script lines are held to this set of actions; steps_from_array passes on any action that
  // is not empty.
  return std::unexpected(at + "unsupported action '" + action + "'");
}

Steps steps_from_lines(std::string_view script) {
  std::vector<BrowserStep> steps;
  std::size_t number = 0;  // every line counts, blank and comment lines too
  // The loop also runs with `start` equal to the size, which reads the empty line after a final
  // newline. `start` then becomes size + 1 and ends it.
  for (std::size_t start = 0; start <= script.size();) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_whitespace(line);
    if (line.empty() || line.starts_with('#') || line.starts_with("//")) continue;
    // The line is already trimmed and does not begin with "#", so this cut cannot leave it empty.
    // "//" counts as a comment only at the start of a line, which keeps the slashes of a URL.
    line = text::trim_whitespace(line.substr(0, trailing_comment_at(line)));
    auto step = step_from_line(line, number);
    if (!step) return std::unexpected(std::move(step.error()));
    steps.push_back(std::move(*step));
  }
  return steps;
}

Steps steps_from_script(std::string_view script) {
  script = text::trim_whitespace(script);
  if (script.empty()) return std::vector<BrowserStep>{};
  // Text that opens like JSON is never retried as lines; a syntax error in it is reported as such.
  if (script.front() == '{' || script.front() == '[') {
    auto parsed = json::parse_text(script);
    if (!parsed) return std::unexpected("invalid JSON script: " + parsed.error().to_string());
    if (parsed->is_array()) return steps_from_array(*parsed);
    if (parsed->is_object()) {
      if (parsed->contains("steps") || parsed->contains("script")) {
        return parse_browser_steps(*parsed);
      }
      // A lone object is treated as a list of one, so its errors read "steps[0]".
      return steps_from_array(nlohmann::json::array({*parsed}));
    }
  }
  return steps_from_lines(script);
}

}  // namespace

std::string normalize_browser_action(std::string_view action) {
  if (action == "open" || action == "goto") return "navigate";
  if (action == "sleep") return "wait";
  if (action == "dblclick" || action == "doubleclick") return "click";
  return std::string(action);
}

// Examples: "300ms" is 300, "1.5s" is 1500, "2" is 2000, "250" is 250, and "soon" is 500. Negative
// seconds such as "-1" give 0, but "-5ms" is unreadable and gives 500.
std::uint64_t wait_line_milliseconds(std::string_view operand) {
  constexpr std::uint64_t kUnreadable = 500;
  if (text::ascii_equals_nocase(operand, "complete") ||
      text::ascii_equals_nocase(operand, "load")) {
    return 1500;
  }
  const std::string lower = text::ascii_lower(operand);
  const std::string_view word = lower;
  // This has to come before the test for "s": "250ms" ends in "s" too, and the "250m" left over
  // would be unreadable.
  if (word.ends_with("ms")) {
    return unsigned_decimal(word.substr(0, word.size() - 2)).value_or(kUnreadable);
  }
  if (word.ends_with('s')) {
    auto seconds = decimal_number(word.substr(0, word.size() - 1));
    return seconds ? whole_milliseconds(*seconds * 1000.0) : kUnreadable;
  }
  auto value = decimal_number(word);
  if (!value) return kUnreadable;
  // Small numbers are seconds, larger ones milliseconds.
  return whole_milliseconds(*value >= 100.0 ? *value : *value * 1000.0);
}

std::expected<std::vector<BrowserStep>, std::string> parse_browser_steps(
    const nlohmann::json& args) {
  // `steps` counts only when it is an array; with another type the script keys are tried instead.
  if (const nlohmann::json* steps = json::member(args, "steps"); steps && steps->is_array()) {
    return steps_from_array(*steps);
  }
  for (const char* key : {"script", "program", "code"}) {
    const nlohmann::json* value = json::member(args, key);
    if (value == nullptr) continue;
    // The first key found decides, even when its value is not a string: {"script": 5, "program":
    // "click #a"} yields no steps. An empty list is not an error at this level.
    return steps_from_script(value->is_string() ? value->get<std::string>() : "");
  }
  return std::vector<BrowserStep>{};
}

}  // namespace zelk::wiring
