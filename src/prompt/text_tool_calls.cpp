/*
 * Recovers tool calls from the plain text of a model's reply by running several readers over the
 * same text and gathering their finds in one list. recover_text_tool_calls drives them: JSON
 * values go through normalize_tool_call_json and normalize_object, which call each other for
 * nested lists, while call expressions are read as a JSON object or as quoted literals taken by
 * position. Both ways end in make_text_tool_call, which tests the name and turns the arguments
 * into text. Because the readers can overlap, retain_known_tool_calls then drops repeats, and
 * missing ids are filled in only after that.
 */
#include "prompt/text_tool_calls.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "json/text_parser.h"
#include "prompt/call_expressions.h"
#include "prompt/dsml_invokes.h"
#include "prompt/fenced_blocks.h"
#include "text/utf8.h"
#include "tools/names.h"

namespace zelk::prompt {

using nlohmann::json;
using provider::ToolCall;

namespace {

// The value of `key` in `primary`, else in `fallback`; null when neither has it.
const json* lookup(const json& primary, const json& fallback, const char* key) {
  if (auto it = primary.find(key); it != primary.end()) return &*it;
  if (auto it = fallback.find(key); it != fallback.end()) return &*it;
  return nullptr;
}

// A list of calls stands for the whole object, so a name beside it is ignored. Without such a list
// the object is read as one call, and it adds nothing if it has no usable name.
void normalize_object(const json& object, std::vector<ToolCall>& calls,
                      const ToolNameAccepted& accepted) {
  if (auto list = object.find("tool_calls"); list != object.end()) {
    if (list->is_array()) {
      for (const auto& element : *list) normalize_tool_call_json(element, calls, accepted);
      return;
    }
  } else if (auto camel = object.find("toolCalls"); camel != object.end() && camel->is_array()) {
    for (const auto& element : *camel) normalize_tool_call_json(element, calls, accepted);
    return;
  }

  auto function = object.find("function");
  // Serves the nested and the flat shape: {"id":"1","function":{"name":"x"}} gives its name from
  // the inner object and its id from the outer one, while in {"name":"x"} one object plays both
  // parts.
  const json& f = function != object.end() && function->is_object() ? *function : object;

  std::optional<std::string> name;
  // Key order outranks nesting: an outer "name" is taken before an inner "tool". A value that is
  // not a string is passed over.
  for (const char* key : {"name", "tool", "tool_name", "toolName"}) {
    const json* value = lookup(f, object, key);
    if (value && value->is_string()) {
      name = value->get<std::string>();
      break;
    }
  }
  if (!name) return;
  std::string trimmed(text::trim_whitespace(*name));
  if (trimmed.empty()) return;

  static const json kEmptyObject = json::object();
  const json* arguments = &kEmptyObject;
  // The first key present wins, even with a null value, which make_text_tool_call turns into "{}".
  // With no key at all the empty object leads to the same text.
  for (const char* key : {"arguments", "parameters", "params", "args", "input"}) {
    if (auto it = f.find(key); it != f.end()) {
      arguments = &*it;
      break;
    }
    if (auto it = object.find(key); it != object.end()) {
      arguments = &*it;
      break;
    }
  }

  std::optional<std::string> id;
  if (auto it = object.find("id"); it != object.end() && it->is_string()) {
    id = it->get<std::string>();
  }
  if (auto call = make_text_tool_call(std::move(id), std::move(trimmed), *arguments, accepted)) {
    calls.push_back(std::move(*call));
  }
}

// String literals of a call's argument text: quoted stretches, escapes resolved.
std::vector<std::string> string_literals(std::string_view inner) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < inner.size()) {
    const char quote = inner[i++];
    if (quote != '\'' && quote != '"') continue;
    std::string literal;
    while (i < inner.size() && inner[i] != quote) {
      char c = inner[i++];
      if (c == '\\') {
        // Text that stops right after a backslash ends the literal without that backslash.
        if (i >= inner.size()) break;
        c = inner[i++];
        // Any other escaped character stands for itself, so \' adds a quote without ending the
        // literal.
        if (c == 'n') c = '\n';
        if (c == 'r') c = '\r';
        if (c == 't') c = '\t';
      }
      literal += c;
    }
    ++i;  // the closing quote
    // A literal whose quote never closes is kept too, with all the text up to the end.
    literals.push_back(std::move(literal));
  }
  return literals;
}

// The argument object of a call expression from its literals; none drops the call.
std::optional<json> literal_arguments(std::string_view name, std::vector<std::string> l) {
  // Literals fill parameters by position, and for the tools named here surplus ones are ignored.
  // zelk_write_file('a.txt') has one of the two it needs and is dropped, while zelk_read_file() is
  // kept with an empty object.
  const std::size_t n = l.size();
  if (name == "zelk_read_file" || name == "zelk_list_files") {
    return n == 0 ? json::object() : json{{"path", l[0]}};
  }
  if (name == "zelk_write_file") {
    if (n < 2) return std::nullopt;
    return json{{"path", l[0]}, {"content", l[1]}};
  }
  if (name == "zelk_edit_file") {
    if (n < 3) return std::nullopt;
    return json{{"path", l[0]}, {"old_string", l[1]}, {"new_string", l[2]}};
  }
  if (name == "zelk_search_files") {
    if (n == 0) return std::nullopt;
    if (n == 1) return json{{"pattern", l[0]}};
    return json{{"pattern", l[0]}, {"path", l[1]}};
  }
  if (name == "zelk_terminal_exec") {
    if (n == 0) return std::nullopt;
    return json{{"command", l[0]}};
  }
  if (name == "zelk_terminal_send") {
    if (n == 0) return std::nullopt;
    return json{{"text", l[0]}};
  }
  // Other tools have no known parameter names here: ('a') becomes {"input":"a"} and ('a', 'b')
  // becomes {"args":["a","b"]}.
  if (n == 0) return json::object();
  if (n == 1) return json{{"input", l[0]}};
  return json{{"args", collect_tool_call_values(l)}};
}

void call_expressions(std::string_view text, std::vector<ToolCall>& calls,
                      const ToolNameAccepted& accepted) {
  ParenMatcher matcher(text);
  std::size_t from = 0;
  while ((from = text.find("zelk_", from)) != std::string_view::npos) {
    const std::size_t name_end = identifier_end(text, from);
    const std::string_view name = text.substr(from, name_end - from);
    const auto open = open_paren_after(text, name_end);
    if (!open) {
      from = name_end;
      continue;
    }
    const auto close = matcher.close_of(*open);
    if (!close) {
      // Resume just inside the unclosed parenthesis, so that a complete call further on is still
      // found.
      from = *open + 1;
      continue;
    }
    // Resume after the whole call, even when its name is refused below, so that a tool name inside
    // the arguments does not become a call of its own.
    from = *close + 1;
    if (!accepted(name)) continue;
    const auto inner = text.substr(*open + 1, *close - *open - 1);
    std::optional<json> arguments;
    // Only a JSON object is taken as it stands. In zelk_read_file("a.txt") the inner text is a
    // JSON string, so it falls to the literals and gives {"path":"a.txt"}.
    if (auto parsed = zelk::json::parse_text(text::trim_whitespace(inner));
        parsed && parsed->is_object()) {
      arguments = std::move(*parsed);
    } else {
      arguments = literal_arguments(name, string_literals(inner));
    }
    if (!arguments) continue;
    if (auto call = make_text_tool_call(std::nullopt, std::string(name), *arguments, accepted)) {
      calls.push_back(std::move(*call));
    }
  }
}

}  // namespace

bool is_tool_name(std::string_view name) {
  return tools::parse_tool_name(name).has_value();
}

// Nested arrays are flattened in order; numbers, strings, booleans and null add no call.
void normalize_tool_call_json(const json& value, std::vector<ToolCall>& calls,
                              const ToolNameAccepted& accepted) {
  if (value.is_array()) {
    for (const auto& element : value) normalize_tool_call_json(element, calls, accepted);
  } else if (value.is_object()) {
    normalize_object(value, calls, accepted);
  }
}

// A missing id becomes an empty string, which recover_text_tool_calls later takes as the sign to
// make one up.
std::optional<ToolCall> make_text_tool_call(std::optional<std::string> id, std::string name,
                                            const json& arguments,
                                            const ToolNameAccepted& accepted) {
  if (!accepted(name)) return std::nullopt;
  ToolCall call;
  call.id = id.value_or("");
  call.name = std::move(name);
  if (arguments.is_null()) {
    call.arguments = "{}";
  } else if (arguments.is_string()) {
    call.arguments = normalize_arguments_text(arguments.get_ref<const std::string&>());
  } else {
    call.arguments = zelk::json::dump_compact(arguments);
  }
  return call;
}

std::string normalize_arguments_text(std::string_view text) {
  // A JSON string holding JSON text is unwrapped, however deep the wrapping goes.
  std::string current(text::trim_whitespace(text));
  // Each turn strips at least the two quotes of a JSON string, so the loop ends. The text "{\"a\":
  // 1}" with its outer quotes is unwrapped to an object and returned compact; text that is not
  // JSON, or is a list or number, is returned trimmed but otherwise as written.
  while (true) {
    if (current.empty()) return "{}";
    auto parsed = zelk::json::parse_text(current);
    if (!parsed) return current;
    if (parsed->is_object()) return zelk::json::dump_compact(*parsed);
    if (!parsed->is_string()) return current;
    current = std::string(text::trim_whitespace(parsed->get_ref<const std::string&>()));
  }
}

std::vector<ToolCall> retain_known_tool_calls(std::vector<ToolCall> calls,
                                              const ToolNameAccepted& accepted) {
  std::vector<ToolCall> kept;
  std::unordered_set<std::string> seen;
  for (auto& call : calls) {
    if (!accepted(call.name)) continue;
    // The id is not part of the key, so the first copy stays with its own id and place. The key is
    // built before the call is moved from.
    if (!seen.insert(call.name + "|" + call.arguments).second) continue;
    kept.push_back(std::move(call));
  }
  return kept;
}

json collect_tool_call_values(const std::vector<std::string>& values) {
  // Starting from an array makes an empty input give [] rather than null.
  json array = json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

std::vector<ToolCall> recover_text_tool_calls(std::string_view reply,
                                              const ToolNameAccepted& accepted) {
  const auto text = text::trim_whitespace(reply);
  if (text.empty()) return {};
  std::vector<ToolCall> calls;
  // This reader needs the entire trimmed reply to be JSON; JSON set among prose is left to the
  // fenced blocks.
  if (auto whole = zelk::json::parse_text(text)) normalize_tool_call_json(*whole, calls, accepted);
  for (const auto& block : json_fence_candidates(text)) {
    if (auto parsed = zelk::json::parse_text(block))
      normalize_tool_call_json(*parsed, calls, accepted);
  }
  call_expressions(text, calls, accepted);
  dsml_invoke_calls(text, calls, accepted);

  calls = retain_known_tool_calls(std::move(calls), accepted);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index is the place in the final list, counting calls that brought their own id: a second
    // call zelk_read_file without one gets "pseudo_zelk_read_file_1".
    if (calls[i].id.empty()) calls[i].id = "pseudo_" + calls[i].name + "_" + std::to_string(i);
  }
  return calls;
}

}  // namespace zelk::prompt
