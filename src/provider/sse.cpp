/*
 * Reads server-sent event data in either the OpenAI or the Anthropic vocabulary and turns it into
 * stream events. A line loses its "data:" prefix, then its data is checked for the end marker,
 * tried with the tree-free OpenAI reader, and otherwise parsed and handed to the reader of the
 * chosen vocabulary. Whole, unstreamed answers take a separate path but share the field helpers
 * and the usage reader. Data that does not fit gives no event. Nothing is kept between calls, so
 * pieces of one tool call come out separately, tied together by their index.
 */
#include "provider/sse.h"

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "provider/sse_delta.h"
#include "text/utf8.h"

namespace zelk::provider {

using nlohmann::json;

namespace {

// The pointer leads into `v` and lives no longer than it does. A member that is present but null
// gives a pointer to a null value, not nullptr, so callers' fallbacks to another name apply only
// when the first is absent.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// An empty string counts as nothing, so a chunk with "content":"" and no other field produces no
// event.
std::optional<std::string> non_empty_text(const json* v) {
  auto t = text_of(v);
  if (t && t->empty()) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> index_of(const json* v) {
  // The range is checked before the narrowing cast: 4294967296 would otherwise wrap to 0 and pass
  // for the first call.
  if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> count(const json& usage, const char* key, const char* fallback) {
  const json* v = member(usage, key);
  if (!v) v = member(usage, fallback);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A JSON integer can also be held as signed; it is accepted when not negative. Fractions,
  // strings and null give no count.
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return std::nullopt;
}

bool has_any(const StreamDelta& d) {
  return d.usage || d.content || d.reasoning || d.tool_calls || d.finish_reason;
}

// Accepts a fragment as well as a full call: a piece holding only index 0 and some argument text
// comes back with empty id and name. An element with no id, name or arguments is dropped, even
// when it has an index.
std::optional<ToolCall> openai_tool_call(const json& element) {
  ToolCall call;
  call.id = non_empty_text(member(element, "id")).value_or("");
  call.index = index_of(member(element, "index"));
  const json* f = member(element, "function");
  if (!f) {
    if (call.id.empty()) return std::nullopt;
    return call;
  }
  call.name = text_of(member(*f, "name")).value_or("");
  const json* args = member(*f, "arguments");
  if (args) {
    if (args->is_string()) {
      call.arguments = args->get<std::string>();
    } else if (!args->is_null()) {
      // Arguments sent as a JSON value instead of text are written out as text, because ToolCall
      // carries them unparsed; null leaves them empty.
      call.arguments = args->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  if (call.id.empty() && call.name.empty() && call.arguments.empty()) return std::nullopt;
  return call;
}

// Text, or the texts of an array of parts ({"type":"text","text":...} or plain strings).
std::optional<std::string> content_text(const json* content) {
  if (!content || !content->is_array()) return non_empty_text(content);
  std::string out;
  for (const auto& part : *content) {
    if (part.is_string()) {
      out += part.get<std::string>();
    } else if (auto text = text_of(member(part, "text"))) {
      out += *text;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The content, reasoning and tool calls of a streamed delta or, when `whole`, of a complete
// message, whose content may be an array of parts and whose calls carry no position: their
// order is it.
void read_openai_message(const json& message, bool whole, StreamDelta& d) {
  const json* content = member(message, "content");
  d.content = whole ? content_text(content) : non_empty_text(content);
  const json* reasoning = member(message, "reasoning_content");
  if (!reasoning) reasoning = member(message, "reasoning");
  d.reasoning = non_empty_text(reasoning);
  if (const json* calls = member(message, "tool_calls"); calls && calls->is_array()) {
    std::vector<ToolCall> out;
    for (const auto& element : *calls) {
      auto call = openai_tool_call(element);
      if (!call) continue;
      // The position counts kept calls, not array elements: if the first of three elements is
      // dropped, the other two get 0 and 1. An index the server did send is left alone.
      if (whole && !call->index) call->index = static_cast<std::uint32_t>(out.size());
      out.push_back(std::move(*call));
    }
    if (!out.empty()) d.tool_calls = std::move(out);
  }
}

}  // namespace

std::optional<StreamEvent> openai_event(const json& doc) {
  StreamDelta d;
  if (const json* u = member(doc, "usage")) d.usage = parse_usage(*u);
  const json* choices = member(doc, "choices");
  if (!choices || !choices->is_array()) return std::nullopt;
  // The request asks for usage in the stream, and OpenAI sends it in a closing chunk whose choices
  // array is empty, so this case must be handled before the first choice is read.
  if (choices->empty()) {
    if (d.usage) return d;
    return std::nullopt;
  }
  const json& choice = (*choices)[0];
  d.finish_reason = text_of(member(choice, "finish_reason"));
  if (const json* delta = member(choice, "delta"); delta && delta->is_object()) {
    read_openai_message(*delta, false, d);
  }
  if (!has_any(d)) return std::nullopt;
  return d;
}

namespace {

// A tool call arrives in pieces: content_block_start gives its id and name with empty arguments,
// then each input_json_delta adds argument text under the same index. That index numbers content
// blocks, so a call following a text block at 0 has index 1.
std::optional<StreamEvent> anthropic_event(const json& doc) {
  auto type = text_of(member(doc, "type"));
  if (!type) return std::nullopt;
  StreamDelta d;
  if (*type == "message_start") {
    const json* message = member(doc, "message");
    const json* usage = message ? member(*message, "usage") : nullptr;
    if (usage) d.usage = parse_usage(*usage);
  } else if (*type == "message_delta") {
    const json* delta = member(doc, "delta");
    if (!delta || !delta->is_object()) return std::nullopt;
    d.finish_reason = text_of(member(*delta, "stop_reason"));
    if (const json* usage = member(doc, "usage")) d.usage = parse_usage(*usage);
  } else if (*type == "message_stop") {
    return StreamDone{};
  } else if (*type == "content_block_start") {
    const json* block = member(doc, "content_block");
    if (!block || text_of(member(*block, "type")) != "tool_use") return std::nullopt;
    ToolCall call;
    call.id = text_of(member(*block, "id")).value_or("");
    call.name = text_of(member(*block, "name")).value_or("");
    call.index = index_of(member(doc, "index"));
    d.tool_calls = std::vector<ToolCall>{call};
  } else if (*type == "content_block_delta") {
    const json* delta = member(doc, "delta");
    if (!delta) return std::nullopt;
    auto delta_type = text_of(member(*delta, "type"));
    if (delta_type == "text_delta") {
      d.content = non_empty_text(member(*delta, "text"));
    } else if (delta_type == "thinking_delta") {
      const json* thinking = member(*delta, "thinking");
      if (!thinking) thinking = member(*delta, "text");
      d.reasoning = non_empty_text(thinking);
    } else if (delta_type == "input_json_delta") {
      ToolCall call;
      call.arguments = text_of(member(*delta, "partial_json")).value_or("");
      call.index = index_of(member(doc, "index"));
      d.tool_calls = std::vector<ToolCall>{call};
    }
  }
  // Types not handled above, such as ping, leave the delta empty and end here as no event.
  if (!has_any(d)) return std::nullopt;
  return d;
}

// Unlike the stream readers, this returns the delta even when every field is unset: a recognised
// answer with no text is still an answer, and none means the body has another shape.
std::optional<StreamDelta> openai_completion(const json& doc) {
  const json* choices = member(doc, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& choice = (*choices)[0];
  const json* message = member(choice, "message");
  if (!message || !message->is_object()) return std::nullopt;
  StreamDelta d;
  if (const json* u = member(doc, "usage")) d.usage = parse_usage(*u);
  d.finish_reason = text_of(member(choice, "finish_reason"));
  read_openai_message(*message, true, d);
  return d;
}

std::optional<StreamDelta> anthropic_message(const json& doc) {
  const json* content = member(doc, "content");
  if (text_of(member(doc, "type")) != "message" || !content || !content->is_array()) {
    return std::nullopt;
  }
  StreamDelta d;
  if (const json* u = member(doc, "usage")) d.usage = parse_usage(*u);
  d.finish_reason = text_of(member(doc, "stop_reason"));
  std::string text, thinking;
  std::vector<ToolCall> calls;
  for (const auto& block : *content) {
    const auto type = text_of(member(block, "type"));
    if (type == "text") {
      text += text_of(member(block, "text")).value_or("");
    } else if (type == "thinking") {
      thinking += text_of(member(block, "thinking")).value_or("");
    } else if (type == "tool_use") {
      ToolCall call;
      call.id = text_of(member(block, "id")).value_or("");
      call.name = text_of(member(block, "name")).value_or("");
      const json* input = member(block, "input");
      // Here the input is a complete JSON value rather than streamed text, so it is dumped to
      // match the text form of ToolCall; a block without input gets an empty object.
      call.arguments = input ? input->dump(-1, ' ', false, json::error_handler_t::replace) : "{}";
      // Calls are numbered among themselves, not by block: text, tool_use, tool_use gives 0 and 1.
      call.index = static_cast<std::uint32_t>(calls.size());
      calls.push_back(std::move(call));
    }
  }
  if (!text.empty()) d.content = std::move(text);
  if (!thinking.empty()) d.reasoning = std::move(thinking);
  if (!calls.empty()) d.tool_calls = std::move(calls);
  return d;
}

}  // namespace

std::optional<StreamDelta> whole_answer_delta(bool anthropic, std::string_view body) {
  const auto doc = zelk::json::parse_text(text::trim_whitespace(body));
  if (!doc) return std::nullopt;
  return anthropic ? anthropic_message(*doc) : openai_completion(*doc);
}

std::optional<TokenUsage> parse_usage(const json& value) {
  if (!value.is_object()) return std::nullopt;
  TokenUsage u{count(value, "prompt_tokens", "input_tokens"),
               count(value, "completion_tokens", "output_tokens")};
  // One count is enough. With neither, no usage is reported, so an empty usage object cannot by
  // itself make a chunk count as an event.
  if (!u.prompt_tokens && !u.completion_tokens) return std::nullopt;
  return u;
}

std::optional<StreamEvent> parse_sse_event(bool anthropic, std::string_view line) {
  line = text::trim_whitespace(line);
  // A leading colon marks an SSE comment, which servers often send to keep the connection open.
  if (line.empty() || line.front() == ':') return std::nullopt;
  if (line.starts_with("data: ")) {
    line.remove_prefix(6);
  } else if (line.starts_with("data:")) {
    line.remove_prefix(5);
  } else {
    // Other fields, such as "event:" and "id:", are dropped; the Anthropic reader takes the event
    // type from the JSON itself.
    return std::nullopt;
  }
  return parse_sse_data(anthropic, line);
}

std::optional<StreamEvent> parse_sse_data(bool anthropic, std::string_view data) {
  data = text::trim_whitespace(data);
  // The marker is not valid JSON, so it has to be matched before any parsing.
  if (data == "[DONE]") return StreamDone{};
  if (!anthropic) {
    // A result from this reader is final; when it gives none, the same data goes through the full
    // parse below.
    if (auto read = read_openai_delta(data)) return std::move(*read);
  }
  const auto doc = zelk::json::parse_text(data);
  if (!doc) return std::nullopt;
  return anthropic ? anthropic_event(*doc) : openai_event(*doc);
}

void parse_sse_data_events(bool anthropic, std::string_view data, std::vector<StreamEvent>& out) {
  // The data is tried whole first because one JSON document may itself span several lines, and
  // splitting it would break it.
  if (auto event = parse_sse_data(anthropic, data)) {
    out.push_back(std::move(*event));
    return;
  }
  if (data.find('\n') == std::string_view::npos) return;
  // For "a\nb" the ranges are 0 to 1 and 2 to 3, then start becomes 4 and the loop ends. A
  // trailing newline gives one last empty piece, which yields no event.
  for (std::size_t start = 0; start <= data.size();) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    if (auto event = parse_sse_data(anthropic, data.substr(start, end - start))) {
      out.push_back(std::move(*event));
    }
    start = end + 1;
  }
}

}  // namespace zelk::provider
