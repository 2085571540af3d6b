/*
 * Turns the raw output of a server into lines and decides what each means to the request being
 * waited for. ServerOutput hands out a line as UTF-8 text or an error, read_server_line parses it
 * and sorts it into one of the kinds of ServerLine, and answer_server_request writes the reply to
 * one sorted as a request. Between calls, state lives only in ServerOutput: the buffered bytes and
 * the closed flag.
 */
#include "mcp/server_lines.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "http/url.h"
#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;

// A line that is not JSON is quoted only this far: a server's garbage must not become a
// megabyte error text for the front end or a model.
constexpr std::size_t kQuotedChars = 300;

std::string not_json_text(const json::TextError& error, std::string_view line) {
  // The quote is the start of the line, so equal sizes mean nothing was cut; a cut line gets the
  // ellipsis and its full length in bytes.
  const std::string_view quoted = text::take_chars(line, kQuotedChars);
  if (quoted.size() == line.size()) return fmt::format("MCP JSON: {}: {}", error.to_string(), line);
  return fmt::format("MCP JSON: {}: {}\u2026 (a line of {} bytes)", error.to_string(), quoted,
                     line.size());
}

std::string line_too_long_text() {
  return fmt::format("MCP read: line longer than {} bytes", kMaxServerLineBytes);
}

// Our ids are whole numbers, but a server may write one back as 2.0.
bool id_matches(const Json& id, std::uint64_t expected) {
  // Unsigned comes first because is_number_integer() is true for unsigned values too, and those
  // above the signed range would be misread by the branch below.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>() == expected;
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    // A negative id is turned away before the cast, which would wrap it to a huge unsigned number.
    return value >= 0 && static_cast<std::uint64_t>(value) == expected;
  }
  if (id.is_number_float()) {
    const double value = id.get<double>();
    // The range is checked before the cast, since converting a double outside the target's range
    // is undefined. 2.0 matches 2, while 2.5 fails the trunc test.
    return value >= 0 && std::trunc(value) == value && value < 0x1p64 &&
           static_cast<std::uint64_t>(value) == expected;
  }
  return false;
}

std::string file_uri(const std::string& folder) {
  std::string uri = "file://";
  for (const auto& part : std::filesystem::path(folder)) {
    if (part == "/") continue;
    uri += '/';
    uri += http::encode_path_segment(part.string());
  }
  return uri;
}

Json roots_result(const std::vector<std::string>& roots) {
  Json listed = Json::array();
  for (const auto& root : roots) {
    listed.push_back(
        {{"uri", file_uri(root)}, {"name", std::filesystem::path(root).filename().string()}});
  }
  return Json{{"roots", std::move(listed)}};
}

}  // namespace

std::optional<std::expected<std::string, std::string>> ServerOutput::next_line() {
  std::optional<std::string> line = lines_.next_line();
  // Whole lines go out before the unfinished rest, which counts as a line only once no more bytes
  // can come.
  if (!line && closed_ && !lines_.empty()) line = lines_.take_rest();
  if (line) {
    if (line->size() > kMaxServerLineBytes) return std::unexpected(line_too_long_text());
    if (!text::is_valid_utf8(*line)) return text::decode_utf8_lossy(*line);
    return std::move(*line);
  }
  // An unfinished line is refused as soon as it passes the limit, without waiting for its line
  // feed.
  if (lines_.size() > kMaxServerLineBytes) return std::unexpected(line_too_long_text());
  // Reached only when the buffer has nothing left to give, so the end of output never hides a last
  // line.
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
  // Valid JSON that is no object, such as [1], also lands here and is named "?".
  if (!value->is_object() || !value->contains("id")) {
    out.kind = ServerLine::Kind::Notification;
    auto m = value->is_object() ? value->find("method") : value->end();
    const bool named = value->is_object() && m != value->end() && m->is_string();
    out.method = named ? m->get<std::string>() : std::string("?");
    return out;
  }
  // A request of the server's own names a method; an answer never does, whatever its id.
  if (auto m = value->find("method"); m != value->end() && m->is_string()) {
    out.kind = ServerLine::Kind::Request;
    out.method = m->get<std::string>();
    out.id = std::move(value->at("id"));
    return out;
  }
  // Late answers to earlier requests are passed over.
  if (!id_matches(value->at("id"), id)) return out;
  // Tested before "result", so a response carrying both is a failure.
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

std::string answer_server_request(const ServerLine& request,
                                  const std::vector<std::string>& roots) {
  // The id goes back as the server wrote it, be it text or number, so that the server can match
  // the reply.
  Json answer{{"jsonrpc", "2.0"}, {"id", request.id}};
  if (request.method == "ping") {
    answer["result"] = Json::object();
  } else if (request.method == "roots/list") {
    answer["result"] = roots_result(roots);
  } else {
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  return json::dump_compact(answer);
}

}  // namespace zelk::mcp
