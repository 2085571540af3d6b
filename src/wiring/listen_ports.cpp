/*
 * Answers a request for local listening ports with a JSON report. The socket list comes from the
 * caller's source or from the platform; each address is cut down to its port text, matched against
 * the filter and turned into a row until the limit is reached. A second pass then drops rows whose
 * port number was already seen, so the report may hold fewer rows than the limit allows. Arguments
 * of the wrong type fall back to defaults instead of raising an error.
 */
#include "wiring/listen_ports.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "json/args.h"
#include "text/ascii.h"

namespace zelk::wiring {
namespace {

constexpr std::uint64_t kDefaultLimit = 24;
constexpr std::uint64_t kMaxLimit = 80;

std::uint64_t read_limit(const nlohmann::json& args) {
  const auto* value = json::member(args, "limit");
  // Only an integer as written counts: 10.0 or 1e1 is a float and falls back to the default.
  if (!value || !value->is_number_integer()) return kDefaultLimit;
  // An integer that can't be read as an unsigned 64-bit value takes the default too; only a real 0
  // is raised to 1.
  auto limit = json::value_as_u64(value);
  if (!limit) return kDefaultLimit;
  if (*limit == 0) return 1;
  return std::min(*limit, kMaxLimit);
}

std::string read_filter(const nlohmann::json& args) {
  const auto* value = json::member(args, "filter");
  // The short name is consulted only when no "filter" member is found. A value that isn't a string
  // gives an empty filter, which lets every socket through.
  if (!value) value = json::member(args, "q");
  if (!value || !value->is_string()) return {};
  return text::ascii_lower(value->get<std::string>());
}

// The port is the last all-digit piece of the address split at ":" and "]" (an empty piece
// counts, so an address ending in a separator has none).
std::optional<std::string> port_text(std::string_view local) {
  // Walks the pieces from right to left, skipping those with other characters: "[::1]:3000" gives
  // "3000" at once, while "a:80:x" passes over "x" and gives "80".
  std::size_t end = local.size();
  while (true) {
    // At end 0 the subtraction would wrap round and search the whole address again, so that case
    // is treated as having no separator left.
    const std::size_t cut = end == 0 ? std::string_view::npos : local.find_last_of(":]", end - 1);
    const std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
    const std::string_view piece = local.substr(begin, end - begin);
    if (piece.find_first_not_of("0123456789") == std::string_view::npos) {
      if (piece.empty()) return std::nullopt;
      return std::string(piece);
    }
    if (cut == std::string_view::npos) return std::nullopt;
    end = cut;
  }
}

// Digits past 64 bits read as 0.
std::uint64_t port_number(const std::string& digits) {
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

nlohmann::json list_listen_ports(const nlohmann::json& args, const ListeningSource& source) {
  const std::uint64_t limit = read_limit(args);
  const std::string filter = read_filter(args);
  const auto sockets = source ? source() : platform::list_listening_tcp_sockets();
  nlohmann::json rows = nlohmann::json::array();
  std::vector<std::uint64_t> ports;
  for (const auto& socket : sockets) {
    // Tested before duplicates are removed: with limit 2 and sockets on 3000, 3000 and 5173, the
    // loop stops after both 3000 rows and the report holds one.
    if (rows.size() >= limit) break;
    auto digits = port_text(socket.local);
    if (!digits) continue;
    // The port is compared as text, so the filter "30" keeps both 3000 and 8030.
    if (!filter.empty() && text::ascii_lower(socket.local).find(filter) == std::string::npos &&
        socket.pid.find(filter) == std::string::npos && digits->find(filter) == std::string::npos) {
      continue;
    }
    // ports[i] belongs to rows[i]; both are pushed together, after the last skip, because the
    // second pass relies on matching indexes.
    ports.push_back(port_number(*digits));
    rows.push_back({{"local", socket.local},
                    {"pid", socket.pid},
                    {"port", ports.back()},
                    {"proto", "tcp"},
                    {"state", "LISTENING"}});
  }
  nlohmann::json kept = nlohmann::json::array();
  std::set<std::uint64_t> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row of a port wins. Ports that read as 0 share one row as well.
    if (seen.insert(ports[i]).second) kept.push_back(std::move(rows[i]));
  }
  // The entries are evaluated in order, so the count is taken before kept is moved into "ports";
  // the other way round it would be 0.
  return {{"count", kept.size()},
          {"note", "Local listen ports for browser/dev cockpit. Not a multi-host fleet scan."},
          {"ok", true},
          {"ports", std::move(kept)},
          {"source", "netstat"}};
}

}  // namespace zelk::wiring
