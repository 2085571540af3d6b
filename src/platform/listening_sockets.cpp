/*
 * Lists listening TCP sockets from the kernel's tables under a proc folder and finds a process
 * that owns each one. Rows of the IPv4 and IPv6 tables become a local address and a socket inode,
 * and the inodes are then looked up among the open descriptors of this user's processes. The inode
 * ties the two steps together, and "0" stands for an owner that was not found.
 */
#include "platform/listening_sockets.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "text/join.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListenState = "0A";

std::optional<std::uint32_t> parse_hex32(std::string_view hex) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  // The whole text must be hex: an empty text, a leftover character or a value over 32 bits gives
  // none.
  if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
  return value;
}

// The kernel prints each 32-bit word of the address in host order; copying the words back
// into memory gives the address's bytes in network order.
std::optional<std::string> format_address(std::string_view hex, bool ipv6) {
  const std::size_t words = ipv6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  std::array<std::uint32_t, 4> raw{};
  for (std::size_t i = 0; i < words; ++i) {
    auto word = parse_hex32(hex.substr(i * 8, 8));
    if (!word) return std::nullopt;
    raw[i] = *word;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(ipv6 ? AF_INET6 : AF_INET, raw.data(), text, sizeof text)) return std::nullopt;
  // The brackets keep the address's own colons apart from the one before the port.
  return ipv6 ? text::concat({"[", text, "]"}) : std::string(text);
}

// A file that cannot be opened reads as empty text, which later parses to no rows.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Socket inode -> pid, for the inodes asked for, among processes of this user.
std::map<std::string, std::string> owners_of(const fs::path& proc,
                                             std::map<std::string, std::string> wanted) {
  std::error_code ec;
  const uid_t self = getuid();
  std::size_t found = 0;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end && found < wanted.size();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat info {};
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != self) continue;
    // A separate error code lets a process whose descriptors cannot be listed be passed over
    // without ending the outer loop.
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd->path(), link_ec).string();
      if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
      // "socket:[12345]" has 14 characters, so 5 are taken from position 8, giving 12345.
      auto hit = wanted.find(target.substr(8, target.size() - 9));
      // A socket shared by several processes goes to the first one met, and counting it once keeps
      // the outer loop's early stop correct.
      if (hit != wanted.end() && hit->second == "0") {
        hit->second = name;
        ++found;
      }
    }
  }
  return wanted;
}

}  // namespace

std::vector<SocketTableRow> parse_listening_rows(const std::string& table, bool ipv6) {
  std::vector<SocketTableRow> rows;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream columns(line);
    std::vector<std::string> c;
    for (std::string word; columns >> word && c.size() < 10;) c.push_back(word);
    if (c.size() < 10 || c[3] != kListenState) continue;
    const auto colon = c[1].find(':');
    if (colon == std::string::npos) continue;
    auto address = format_address(std::string_view(c[1]).substr(0, colon), ipv6);
    auto port = parse_hex32(std::string_view(c[1]).substr(colon + 1));
    if (!address || !port || *port > 0xFFFF) continue;
    rows.push_back({*address + ":" + std::to_string(*port), c[9]});
  }
  return rows;
}

std::vector<ListeningSocket> list_listening_tcp_sockets(const fs::path& proc) {
  std::vector<SocketTableRow> rows = parse_listening_rows(read_whole(proc / "net" / "tcp"), false);
  for (auto& row : parse_listening_rows(read_whole(proc / "net" / "tcp6"), true)) {
    rows.push_back(std::move(row));
  }
  std::map<std::string, std::string> wanted;
  for (const auto& row : rows) {
    // Rows with inode "0" are not looked up and get the owner "0" below.
    if (row.inode != "0") wanted.emplace(row.inode, "0");
  }
  const auto owners = wanted.empty() ? wanted : owners_of(proc, std::move(wanted));
  std::vector<ListeningSocket> sockets;
  sockets.reserve(rows.size());
  for (const auto& row : rows) {
    auto owner = owners.find(row.inode);
    sockets.push_back({row.local, owner == owners.end() ? "0" : owner->second});
  }
  return sockets;
}

}  // namespace zelk::platform
