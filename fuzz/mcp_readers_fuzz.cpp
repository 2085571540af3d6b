// libFuzzer target for what the MCP client reads (built by scripts/fuzz): a server's output,
// framed into lines and read line by line as a client's requests read it, the answers to
// "initialize" and "tools/list" read by the client from that output as it arrives, the tools
// of the listing, and the mcp.json texts. The whole input is the server's output; as configuration,
// the input up to its first NUL is the workspace's .mcp.json and what follows it HOME's
// .morvek/mcp.json. HOME and the workspace are folders of the harness's own.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "json/text_parser.h"
#include "mcp/server_config.h"
#include "mcp/server_lines.h"
#include "mcp/stdio_client.h"
#include "mcp/views.h"
#include "memory_folder.h"
#include "piece_sizes.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
namespace mcp = zelk::mcp;
using nlohmann::json;
using Outcome = std::expected<std::string, std::string>;

fs::path home;
fs::path workspace;

constexpr std::string_view kClosed = "MCP server closed stdout";
constexpr std::string_view kEllipsis = "\u2026";

using zelk::fuzzing::fail;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// --- framing -------------------------------------------------------------------------------

// The output handed over in pieces of the given sizes (cycled), every whole line taken as soon
// as it is there, then the end of the stream: every outcome up to "closed".
std::vector<Outcome> read_in_pieces(std::string_view stream,
                                    const std::vector<std::size_t>& sizes) {
  mcp::ServerOutput output;
  std::vector<Outcome> out;
  const auto drain = [&] {
    while (auto line = output.next_line()) {
      out.push_back(std::move(*line));
      if (!out.back() && out.back().error() == kClosed) return;
    }
  };
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], stream.size() - at);
    output.append(stream.substr(at, size));
    at += size;
    drain();
  }
  output.close();
  drain();
  if (out.empty() || out.back() || out.back().error() != kClosed) {
    fail("output without its end", stream);
  }
  if (output.bytes_searched() > stream.size()) fail("a byte searched twice", stream);
  return out;
}

// Each piece of the stream between line feeds is one line (a last one only when not empty),
// with every byte that is not UTF-8 replaced.
std::vector<Outcome> expected_lines(std::string_view stream) {
  std::vector<Outcome> out;
  std::size_t start = 0;
  while (start < stream.size()) {
    const auto lf = stream.find('\n', start);
    const auto end = lf == std::string_view::npos ? stream.size() : lf;
    out.emplace_back(zelk::text::decode_utf8_lossy(stream.substr(start, end - start)));
    start = end + 1;
  }
  out.emplace_back(std::unexpected(std::string(kClosed)));
  return out;
}

std::vector<Outcome> check_framing(std::string_view stream) {
  const auto expected = expected_lines(stream);
  const std::vector<std::size_t> whole{std::max<std::size_t>(stream.size(), 1)};
  for (const auto& sizes :
       {whole, std::vector<std::size_t>{1}, zelk::fuzzing::piece_sizes_of(stream, 16, 17, 4096)}) {
    if (read_in_pieces(stream, sizes) != expected) fail("lines differ by chunking", stream);
  }
  return expected;
}

// --- line reading ----------------------------------------------------------------------------

// "MCP JSON: <message> at line L column C: <line>", the line quoted to its first 300 characters
// and then "… (a line of N bytes)".
void check_not_json(const std::string& error, std::string_view line) {
  unsigned long at_line = 0;
  unsigned long column = 0;
  const auto place = error.find(" at line ");
  if (!error.starts_with("MCP JSON: ") || place == std::string::npos ||
      std::sscanf(error.c_str() + place, " at line %lu column %lu", &at_line, &column) != 2) {
    fail("refusal without its place", error);
  }
  if (at_line != 1 || column < 1 || column > line.size() + 1) fail("place outside the line", error);
  const auto quoted_at = error.find(": ", place);
  if (quoted_at == std::string::npos) fail("refusal without the line", error);
  const std::string_view quoted = std::string_view(error).substr(quoted_at + 2);
  if (zelk::text::count_chars(line) <= 300) {
    if (quoted != line) fail("short line not quoted whole", error);
    return;
  }
  const std::string tail =
      std::string(kEllipsis) + " (a line of " + std::to_string(line.size()) + " bytes)";
  if (!quoted.ends_with(tail)) fail("long line quoted without its size", error);
  const auto head = quoted.substr(0, quoted.size() - tail.size());
  if (!line.starts_with(head) || zelk::text::count_chars(head) != 300) {
    fail("long line not quoted to 300 characters", error);
  }
}

// The JSON object of a line, read as the reader reads it.
std::optional<json> object_of(std::string_view line) {
  auto value = zelk::json::parse_text(line);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The id as a whole number, written as one or as a fraction with nothing after the point.
bool has_id(const json& object, std::uint64_t id) {
  auto it = object.find("id");
  if (it == object.end()) return false;
  if (it->is_number_float()) return it->get<double>() == static_cast<double>(id);
  return it->is_number_integer() &&
         (it->is_number_unsigned() ? it->get<std::uint64_t>() == id
                                   : it->get<std::int64_t>() >= 0 &&
                                         static_cast<std::uint64_t>(it->get<std::int64_t>()) == id);
}

// The lines read by requests one at a time: a request ends with its answer or its failure, and
// the next one waits for the next id.
void check_line_reading(const std::vector<Outcome>& lines) {
  std::uint64_t id = 1;
  for (const auto& outcome : lines) {
    if (!outcome) continue;
    const std::string_view line = zelk::text::trim_whitespace(*outcome);
    const auto read = mcp::read_server_line(*outcome, id);
    const auto object = object_of(line);
    switch (read.kind) {
      case mcp::ServerLine::Kind::Skip:
        if (!line.empty() && (!object || !object->contains("id") || has_id(*object, id))) {
          fail("line passed over", line);
        }
        break;
      case mcp::ServerLine::Kind::Notification:
        if (!zelk::json::parse_text(line)) fail("notification not JSON", line);
        if (read.method != "?" && (!object || object->value("method", json()) != read.method)) {
          fail("notification names no method of its line", line);
        }
        break;
      case mcp::ServerLine::Kind::Request:
        if (!object || object->value("method", json()) != read.method ||
            object->value("id", json()) != read.id) {
          fail("request not of its line", line);
        }
        break;
      case mcp::ServerLine::Kind::Failure:
        if (read.error.starts_with("MCP JSON: ")) {
          if (zelk::json::parse_text(line)) fail("JSON line refused", line);
          check_not_json(read.error, line);
        } else if (read.error.starts_with("MCP error: ")) {
          if (!object || !has_id(*object, id) || !object->contains("error")) {
            fail("error not from the awaited response", line);
          }
          auto written = zelk::json::parse_text(std::string_view(read.error).substr(11));
          if (!written || *written != object->at("error")) fail("error text changed", read.error);
        } else {
          fail("failure of no kind", read.error);
        }
        ++id;
        break;
      case mcp::ServerLine::Kind::Answer: {
        if (!object || !has_id(*object, id)) fail("answer not from the awaited response", line);
        const auto written = zelk::json::dump_compact(read.result);
        auto again = zelk::json::parse_text(written);
        if (!again || *again != read.result) fail("result written back differs", written);
        ++id;
        break;
      }
    }
  }
}

// --- the client's exchange --------------------------------------------------------------------

struct Exchange {
  Outcome initialized;
  std::optional<Outcome> listed;  // the tools, as JSON text; none when initialize failed
  mcp::McpTranscript transcript;
  bool operator==(const Exchange&) const = default;
};

// "initialize" (id 1) and "tools/list" (id 2) answered by the output as it arrives in pieces.
Exchange exchange_in_pieces(std::string_view stream, const std::vector<std::size_t>& sizes) {
  mcp::ServerOutput output;
  std::size_t at = 0;
  std::size_t piece = 0;
  const mcp::NextServerLine next_line = [&]() -> Outcome {
    for (;;) {
      if (auto line = output.next_line()) return std::move(*line);
      if (at == stream.size()) {
        if (output.closed()) fail("a line asked for after the end", stream);
        output.close();
        continue;
      }
      const std::size_t size = std::min(sizes[piece++ % sizes.size()], stream.size() - at);
      output.append(stream.substr(at, size));
      at += size;
    }
  };
  Exchange exchange;
  // The answers to the server's own requests go nowhere: only their reading is checked here.
  const mcp::AnswerServerRequest answer_request =
      [](const mcp::ServerLine&) -> std::expected<void, std::string> { return {}; };
  const auto text_of = [](const std::expected<json, std::string>& answer) -> Outcome {
    if (!answer) return std::unexpected(answer.error());
    return zelk::json::dump_compact(*answer);
  };
  auto initialized =
      mcp::read_mcp_answer(1, "initialize", next_line, answer_request, exchange.transcript);
  exchange.initialized = text_of(initialized);
  if (!initialized) return exchange;
  auto listed =
      mcp::read_mcp_answer(2, "tools/list", next_line, answer_request, exchange.transcript);
  if (!listed) {
    exchange.listed = std::unexpected(listed.error());
    return exchange;
  }
  mcp::McpServerConfig server;
  server.id = "fuzz";
  json tools = json::array();
  for (const auto& tool : mcp::mcp_tools_of_listing(*listed, server)) {
    if (tool.server_id != server.id) fail("a tool of another server", tool.name);
    tools.push_back(mcp::mcp_tool_json(tool));
  }
  const auto list = listed->is_object() ? listed->find("tools") : listed->end();
  if (tools.size() > (list != listed->end() && list->is_array() ? list->size() : 0)) {
    fail("more tools than the listing holds", tools.dump());
  }
  exchange.listed = zelk::json::dump_compact(tools);
  return exchange;
}

void check_exchange(std::string_view stream) {
  const auto whole = exchange_in_pieces(stream, {std::max<std::size_t>(stream.size(), 1)});
  if (exchange_in_pieces(stream, zelk::fuzzing::piece_sizes_of(stream, 16, 17, 4096)) != whole) {
    fail("the exchange differs by chunking", stream);
  }
}

// --- configuration ---------------------------------------------------------------------------

// Every entry a file offers: the members of "mcpServers", or the elements of "servers".
std::vector<json> entries_of(std::string_view text) {
  std::vector<json> out;
  if (!zelk::text::is_valid_utf8(text)) return out;
  auto root = zelk::json::parse_text(text);
  if (!root || !root->is_object()) return out;
  if (auto servers = root->find("mcpServers"); servers != root->end() && servers->is_object()) {
    for (const auto& [key, entry] : servers->items()) out.push_back(entry);
  } else if (auto list = root->find("servers"); list != root->end() && list->is_array()) {
    for (const auto& entry : *list) out.push_back(entry);
  }
  return out;
}

json view_without_name(const mcp::McpServerConfig& server) {
  json view = mcp::mcp_server_config_json(server);
  view.erase("name");
  return view;
}

// The servers of one file's text: each one of its entries, and its view read back the same.
std::vector<mcp::McpServerConfig> check_config_text(std::string_view text) {
  const auto servers = mcp::mcp_servers_of_text("mcp.json", text);
  const auto entries = entries_of(text);
  for (const auto& server : servers) {
    const json view = mcp::mcp_server_config_json(server);
    auto again = mcp::parse_mcp_server_entry(server.id, view);
    if (!again || mcp::mcp_server_config_json(*again) != view) {
      fail("server view read back differs", view.dump());
    }
    // Its name may come from the list's place rather than the entry.
    const json bare = view_without_name(server);
    const bool found = std::ranges::any_of(entries, [&](const json& entry) {
      auto read = mcp::parse_mcp_server_entry(server.id, entry);
      return read && view_without_name(*read) == bare;
    });
    if (!found) fail("server from no entry", view.dump());
  }

  // No keyed entry that reads is lost.
  if (!zelk::text::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return servers;
  auto root = zelk::json::parse_text(text);
  if (!root || !root->is_object()) return servers;
  auto keyed = root->find("mcpServers");
  if (keyed == root->end() || !keyed->is_object()) return servers;
  for (const auto& [key, entry] : keyed->items()) {
    auto read = mcp::parse_mcp_server_entry(key, entry);
    if (!read) continue;
    auto listed = mcp::find_mcp_server(servers, key);
    if (!listed || listed->id != key ||
        mcp::mcp_server_config_json(*listed) != mcp::mcp_server_config_json(*read)) {
      fail("keyed server lost", key);
    }
  }
  return servers;
}

// Discovery over the workspace's file and HOME's: each id once, from the first file and
// entry that gives it. Files are read only when both texts are JSON objects, where the order
// of the files shows; reading them is most of a run's time.
void check_discovery(std::string_view first, std::string_view second,
                     const std::vector<mcp::McpServerConfig>& from_first,
                     const std::vector<mcp::McpServerConfig>& from_second) {
  for (auto text : {first, second}) {
    auto root = zelk::json::parse_text(text);
    if (!root || !root->is_object()) return;
  }
  write_file(workspace / ".mcp.json", first);
  write_file(home / ".morvek" / "mcp.json", second);
  const auto servers = mcp::discover_mcp_servers(workspace.string());
  std::vector<json> expected;
  std::set<std::string> ids;
  for (const auto* list : {&from_first, &from_second}) {
    for (const auto& server : *list) {
      if (ids.insert(server.id).second) expected.push_back(mcp::mcp_server_config_json(server));
    }
  }
  std::vector<json> listed;
  for (const auto& server : servers) listed.push_back(mcp::mcp_server_config_json(server));
  if (listed != expected) fail("discovery differs from its files", json(listed).dump());
}

void check_config(std::string_view input) {
  const auto nul = input.find('\0');
  const std::string_view first = input.substr(0, nul);
  const auto from_first = check_config_text(first);
  if (nul == std::string_view::npos) return;
  const std::string_view second = input.substr(nul + 1);
  check_discovery(first, second, from_first, check_config_text(second));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path folder = zelk::fuzz::memory_folder("zelk-fuzz-mcp");
  home = folder / "home";
  workspace = folder / "workspace";
  fs::create_directories(home / ".morvek");
  fs::create_directories(workspace);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home.parent_path(), ignored);
  });
  setenv("HOME", home.c_str(), 1);
  unsetenv("USERPROFILE");
  // An entry without a command is logged; the log would only slow the runs.
  setenv("ZELK_LOG", "off", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_line_reading(check_framing(input));
  check_exchange(input);
  check_config(input);
  return 0;
}
