#include "mcp/server_lines.h"

#include <fmt/format.h>

#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;

// A line that is not JSON is quoted only this far: a server's garbage must not become a
// megabyte error text for the front end or a model.
constexpr std::size_t kQuotedChars = 300;

std::string not_json_text(const json::TextError& error, std::string_view line) {
  const std::string_view quoted = text::take_chars(line, kQuotedChars);
  if (quoted.size() == line.size()) return fmt::format("MCP JSON: {}: {}", error.to_string(), line);
  return fmt::format("MCP JSON: {}: {}\u2026 (a line of {} bytes)", error.to_string(), quoted,
                     line.size());
}

bool id_matches(const Json& id, std::uint64_t expected) {
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() == expected;
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == expected;
  }
  return false;
}

}  // namespace

std::optional<std::expected<std::string, std::string>> ServerOutput::next_line() {
  std::optional<std::string> line = lines_.next_line();
  if (!line && closed_ && !lines_.empty()) line = lines_.take_rest();
  if (line) {
    if (!text::is_valid_utf8(*line)) {
      return std::unexpected("MCP read: stream did not contain valid UTF-8");
    }
    return std::move(*line);
  }
  if (closed_) return std::unexpected("MCP server closed stdout");
  return std::nullopt;
}

ServerLine read_server_line(std::string_view raw, std::uint64_t id) {
  ServerLine out;
  const std::string_view line = text::trim_whitespace(raw);
  if (line.empty()) return out;
  auto value = json::parse_text(line);
  if (!value) {
    out.kind = ServerLine::Kind::Failure;
    out.error = not_json_text(value.error(), line);
    return out;
  }
  if (!value->is_object() || !value->contains("id")) {
    out.kind = ServerLine::Kind::Notification;
    auto m = value->is_object() ? value->find("method") : value->end();
    const bool named = value->is_object() && m != value->end() && m->is_string();
    out.method = named ? m->get<std::string>() : std::string("?");
    return out;
  }
  // Late answers to earlier requests, and requests the server sends us, are passed over.
  if (!id_matches(value->at("id"), id)) return out;
  if (auto error = value->find("error"); error != value->end()) {
    out.kind = ServerLine::Kind::Failure;
    out.error = "MCP error: " + json::dump_compact(*error);
    return out;
  }
  out.kind = ServerLine::Kind::Answer;
  auto result = value->find("result");
  out.result = result == value->end() ? Json::object() : std::move(*result);
  return out;
}

}  // namespace zelk::mcp
