#pragma once
// The TCP sockets of this machine that are listening, read from the kernel's socket tables
// (/proc/net/tcp, then /proc/net/tcp6): what `netstat -ano -p tcp` lists as LISTENING.
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::platform {

struct ListeningSocket {
  std::string local;  // address and port as netstat prints them: "127.0.0.1:8080", "[::1]:8080"
  std::string pid;    // the owning process among the user's own, else "0"
};

// In table order. An unreadable table adds nothing. `proc` is the /proc folder (a test seam).
std::vector<ListeningSocket> list_listening_tcp_sockets(
    const std::filesystem::path& proc = "/proc");

// One table's text: the local address (netstat's form) and socket inode of each listening
// row; rows in another state or another format are skipped.
struct SocketTableRow {
  std::string local;
  std::string inode;
};
std::vector<SocketTableRow> parse_listening_rows(const std::string& table, bool ipv6);

}  // namespace zelk::platform
