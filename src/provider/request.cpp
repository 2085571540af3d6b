#include "provider/request.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "json/compact_writer.h"
#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::provider {

using nlohmann::json;

json write_chat_request_message(const ChatRequestMessage& m) {
  json out = json::object();
  out["role"] = m.role;
  if (m.content) out["content"] = *m.content;
  if (m.tool_call_id) out["tool_call_id"] = *m.tool_call_id;
  if (m.name) out["name"] = *m.name;
  if (m.tool_calls) out["tool_calls"] = json(*m.tool_calls);
  return out;
}

namespace {

// The request's members but its tools.
json chat_completion_body(const ChatCompletionRequest& r) {
  json out = json::object();
  out["model"] = r.model;
  json messages = json::array();
  for (const auto& m : r.messages) messages.push_back(write_chat_request_message(m));
  out["messages"] = std::move(messages);
  if (r.temperature)
    out["temperature"] = std::isfinite(*r.temperature) ? json(*r.temperature) : json();
  if (r.max_tokens) out["max_tokens"] = *r.max_tokens;
  if (r.stream) out["stream"] = *r.stream;
  return out;
}

// The text of `body` with the member "tools" holding the list whose text is `tools`: what
// dumping the body with that member would write. Members are written in sorted order and none
// of ours sorts after "tools", so the list's text goes in just before the closing brace.
std::string dump_with_tools(json body, const std::string& tools) {
  const bool tools_last = body.empty() || std::prev(body.end()).key() < "tools";
  if (!tools_last) {
    body["tools"] = json::parse(tools);
    return dump_request_json(body);
  }
  const std::string head = dump_request_json(body);
  constexpr std::string_view kMember = ",\"tools\":";
  // One allocation of the final size: growing a body of some tens of kilobytes step by step
  // costs copies and, worse, leaves large blocks that the allocator hands back to the system
  // and maps again on the next request.
  std::string text;
  text.reserve(head.size() + kMember.size() + tools.size() + 1);
  text.append(head, 0, head.size() - 1);
  text += body.empty() ? kMember.substr(1) : kMember;
  text += tools;
  text += '}';
  return text;
}

// Whether each message, taken in order, goes as it stands: a tool result whose call no
// earlier message made goes as assistant text instead (as_assistant_text).
class OrphanCheck {
 public:
  bool answered(const ChatRequestMessage& m) {
    if (m.role == "assistant" && m.tool_calls) {
      for (const auto& c : *m.tool_calls) {
        if (c.is_object() && c.contains("id") && c["id"].is_string()) calls_.insert(c["id"]);
      }
    } else if (m.role == "tool" && !calls_.contains(m.tool_call_id.value_or(""))) {
      return false;
    }
    return true;
  }

 private:
  std::set<std::string> calls_;
};

ChatRequestMessage as_assistant_text(const ChatRequestMessage& m) {
  return {"assistant", m.content.value_or(""), std::nullopt, std::nullopt, std::nullopt};
}

void write_message(zelk::json::CompactWriter& w, const ChatRequestMessage& m) {
  // Members in the byte order of their names, as a tree writes them.
  w.begin_object();
  if (m.content) w.key("content").string(*m.content);
  if (m.name) w.key("name").string(*m.name);
  w.key("role").string(m.role);
  if (m.tool_call_id) w.key("tool_call_id").string(*m.tool_call_id);
  if (m.tool_calls) {
    w.key("tool_calls").begin_array();
    for (const auto& c : *m.tool_calls) w.value(c);
    w.end_array();
  }
  w.end_object();
}

// The streamed OpenAI-style body, written straight from the request: the same text as
// dumping its tree with "stream" and "stream_options" set, and `tools` as the member
// "tools" when given.
std::string openai_body_text(const ChatCompletionRequest& r, const std::string* tools) {
  // Room for the whole body at once: a body of some tens of kilobytes grown step by step
  // leaves large blocks that the allocator hands back to the system and maps again on the
  // next round. Escapes make a text longer than it is, so a little more.
  std::size_t size = r.model.size() + 128 + (tools ? tools->size() : 0);
  for (const auto& m : r.messages) {
    size += 96 + (m.content ? m.content->size() + m.content->size() / 8 : 0);
    if (m.tool_calls) {
      for (const auto& c : *m.tool_calls) size += 1 + zelk::json::compact_size_estimate(c);
    }
  }
  std::string text;
  text.reserve(size);
  zelk::json::CompactWriter w(text);
  w.begin_object();
  if (r.max_tokens) w.key("max_tokens").number(*r.max_tokens);
  w.key("messages").begin_array();
  OrphanCheck orphans;
  for (const auto& m : r.messages) {
    // Not a conditional expression: that would copy every message that goes as it stands.
    if (orphans.answered(m)) {
      write_message(w, m);
    } else {
      write_message(w, as_assistant_text(m));
    }
  }
  w.end_array();
  w.key("model").string(r.model);
  w.key("stream").boolean(true);
  w.key("stream_options").begin_object().key("include_usage").boolean(true).end_object();
  if (r.temperature) {
    w.key("temperature");
    if (std::isfinite(*r.temperature)) {
      w.value(json(*r.temperature));
    } else {
      w.null();
    }
  }
  w.end_object();
  if (tools) {
    constexpr std::string_view kMember = ",\"tools\":";
    text.reserve(text.size() + kMember.size() + tools->size());
    text.pop_back();
    text += kMember;
    text += *tools;
    text += '}';
  }
  return text;
}

}  // namespace

json write_chat_completion_request(const ChatCompletionRequest& r) {
  json out = chat_completion_body(r);
  if (r.tools) out["tools"] = json::parse(r.tools->openai_text);
  return out;
}

std::string dump_request_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<ChatRequestMessage> answer_orphan_tool_results(
    std::vector<ChatRequestMessage> messages) {
  OrphanCheck orphans;
  for (auto& m : messages) {
    if (!orphans.answered(m)) m = as_assistant_text(m);
  }
  return messages;
}

void push_anthropic_message(std::vector<json>& messages, const std::string& role,
                            std::vector<json> blocks) {
  if (blocks.empty()) return;
  if (!messages.empty()) {
    auto& last = messages.back();
    if (last.is_object() && last.contains("role") && last["role"] == role &&
        last.contains("content") && last["content"].is_array()) {
      for (auto& b : blocks) last["content"].push_back(std::move(b));
      return;
    }
  }
  messages.push_back(json{{"role", role}, {"content", json(std::move(blocks))}});
}

std::vector<json> to_anthropic_tool_definitions(const std::vector<json>& tools) {
  std::vector<json> out;
  for (const auto& t : tools) {
    if (t.is_object() && t.contains("function")) {
      const json& f = t["function"];
      auto member = [&](const char* key) {
        return f.is_object() && f.contains(key) ? f[key] : json();
      };
      out.push_back(json{{"name", member("name")},
                         {"description", member("description")},
                         {"input_schema", member("parameters")}});
    } else {
      out.push_back(t);
    }
  }
  return out;
}

std::string missing_key_text(ProviderKind kind) {
  return std::string(display_name(kind)) + " provider requires an api key";
}

void set_auth_headers(http::Request& request, ProviderKind kind, const std::string& api_key) {
  // An Anthropic key sent as a bearer token reads as a bad key, and the other way round.
  if (kind == ProviderKind::Anthropic) {
    request.headers.push_back({"x-api-key", api_key});
    request.headers.push_back({"anthropic-version", "2023-06-01"});
  } else {
    request.headers.push_back({"Authorization", "Bearer " + api_key});
  }
}

std::string trimmed_base_url(const std::string& base_url) {
  auto end = base_url.find_last_not_of('/');
  return end == std::string::npos ? std::string() : base_url.substr(0, end + 1);
}

namespace {

json anthropic_body(const ChatCompletionRequest& r) {
  std::vector<std::string> system;
  std::vector<json> messages;
  for (const auto& m : r.messages) {
    if (m.role == "system") {
      if (m.content && !text::trim_whitespace(*m.content).empty()) system.push_back(*m.content);
    } else if (m.role == "assistant") {
      std::vector<json> blocks;
      if (m.content && !m.content->empty())
        blocks.push_back({{"type", "text"}, {"text", *m.content}});
      if (m.tool_calls) {
        for (const auto& c : *m.tool_calls) {
          std::string id = c.is_object() && c.contains("id") && c["id"].is_string()
                               ? c["id"].get<std::string>()
                               : "";
          json f = c.is_object() && c.contains("function") ? c["function"] : json();
          std::string name = f.is_object() && f.contains("name") && f["name"].is_string()
                                 ? f["name"].get<std::string>()
                                 : "";
          std::string args = f.is_object() && f.contains("arguments") && f["arguments"].is_string()
                                 ? f["arguments"].get<std::string>()
                                 : "{}";
          auto parsed = zelk::json::parse_text(args);
          json input = parsed ? std::move(*parsed) : json::object();
          blocks.push_back({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
        }
      }
      push_anthropic_message(messages, "assistant", std::move(blocks));
    } else if (m.role == "tool") {
      push_anthropic_message(messages, "user",
                             {json{{"type", "tool_result"},
                                   {"tool_use_id", m.tool_call_id.value_or("")},
                                   {"content", m.content.value_or("")}}});
    } else {
      push_anthropic_message(messages, "user",
                             {json{{"type", "text"}, {"text", m.content.value_or("")}}});
    }
  }
  json body = json::object();
  body["model"] = r.model;
  body["messages"] = json(std::move(messages));
  body["stream"] = true;
  body["max_tokens"] = r.max_tokens.value_or(4096);
  if (!system.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < system.size(); ++i) joined += (i ? "\n\n" : "") + system[i];
    body["system"] = joined;
  }
  if (r.temperature)
    body["temperature"] = std::isfinite(*r.temperature) ? json(*r.temperature) : json();
  return body;
}

}  // namespace

std::expected<http::Request, ProviderError> build_chat_request(
    const ProviderConfig& config, const ChatCompletionRequest& original) {
  if (!config.api_key)
    return std::unexpected(
        ProviderError{ProviderErrorKind::MissingKey, missing_key_text(config.kind)});
  http::Request out;
  out.method = "POST";
  std::string base = trimmed_base_url(config.base_url);
  // The list's text made when the list was: the request body carries it as it stands.
  if (config.kind == ProviderKind::Anthropic) {
    out.url = base + "/messages";
    ChatCompletionRequest request = original;
    request.messages = answer_orphan_tool_results(std::move(request.messages));
    json body = anthropic_body(request);
    out.body = request.tools && request.tools->size > 0
                   ? dump_with_tools(std::move(body), request.tools->anthropic_text)
                   : dump_request_json(body);
  } else {
    out.url = base + "/chat/completions";
    // Each round's body holds the whole conversation: written straight into its text, it
    // costs no tree of it.
    out.body = openai_body_text(original, original.tools ? &original.tools->openai_text : nullptr);
  }
  set_auth_headers(out, config.kind, *config.api_key);
  out.headers.push_back({"content-type", "application/json"});
  return out;
}

}  // namespace zelk::provider
