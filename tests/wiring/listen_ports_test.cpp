/*
 * Checks how listening TCP sockets become the port list, from kernel table text up to the JSON
 * answer. The parser is fed literal table text, the list command gets a fixed socket list through
 * its source argument, and the last test uses neither and asks the running system. Between source
 * and answer, rows pass the filter, then the limit, and then lose repeats of a port, and several
 * expected results hold only in that order.
 */
#include "wiring/listen_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

TEST(ListenPorts, KernelTableRowsInNetstatForm) {
  // State 0A marks a listening socket, so the row with state 01 is left out and two of three
  // remain. The IPv4 address is hex with its bytes reversed: 0100007F reads backwards as 7F 00 00
  // 01, which is 127.0.0.1. The port is plain hex: 1F90 is 8080 and 0087 is 135.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "4242 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:1F91 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "4243 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 00000000:0087 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "77 1 0000000000000000 100 0 0 10 0\n";
  const auto rows = platform::parse_listening_rows(tcp, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local, "127.0.0.1:8080");
  EXPECT_EQ(rows[0].inode, "4242");
  EXPECT_EQ(rows[1].local, "0.0.0.0:135");

  // An IPv6 address is four 32-bit words, each with its bytes reversed, so the last word 01000000
  // stands for a final 1 and gives ::1. The malformed row is skipped without spoiling the good
  // one.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1000        0 5151 1 0000000000000000 100 0 0 10 0\n"
      "   1: garbage\n";
  const auto rows6 = platform::parse_listening_rows(tcp6, true);
  ASSERT_EQ(rows6.size(), 1u);
  EXPECT_EQ(rows6[0].local, "[::1]:8080");
}

// The lambda owns the list and returns a copy on each call, so one source can serve many queries
// in a test.
ListeningSource fixed_sockets(std::vector<platform::ListeningSocket> sockets) {
  return [sockets = std::move(sockets)] { return sockets; };
}

// Also checks on each use that the reported count equals the rows returned, that is, after repeats
// are dropped.
std::vector<std::string> locals(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& row : answer["ports"]) out.push_back(row["local"]);
  EXPECT_EQ(answer["count"], out.size());
  return out;
}

TEST(ListenPorts, FilterLimitAndFirstRowPerPort) {
  const auto source = fixed_sockets({
      {"127.0.0.1:8080", "1040"},
      {"[::1]:8080", "1040"},
      {"0.0.0.0:135", "0"},
      {"10.0.0.5:5173", "2222"},
      {"10.0.0.5:", "9"},  // no port: skipped
  });
  Json all = list_listen_ports(Json::object(), source);
  EXPECT_EQ(all["source"], "netstat");
  EXPECT_EQ(all["ok"], true);
  EXPECT_EQ(all["note"],
            "Local listen ports for browser/dev cockpit. Not a multi-host fleet scan.");
  EXPECT_EQ(locals(all),
            (std::vector<std::string>{"127.0.0.1:8080", "0.0.0.0:135", "10.0.0.5:5173"}));
  EXPECT_EQ(all["ports"][0], Json({{"local", "127.0.0.1:8080"},
                                   {"pid", "1040"},
                                   {"port", 8080},
                                   {"proto", "tcp"},
                                   {"state", "LISTENING"}}));

  // The ::1 case finds the row that the unfiltered list drops as a repeat of 8080, so filtering
  // comes first. A filter of 5 is no string, yet it still hides q, and nothing is filtered. A
  // limit of 3.0 is not an integer and falls back to the default: taken as 3 it would keep both
  // 8080 rows and 135, and 5173 would be missing.
  const struct {
    Json args;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"filter", "127.0"}}, {"127.0.0.1:8080"}},
      {{{"q", "2222"}}, {"10.0.0.5:5173"}},
      {{{"filter", "5173"}}, {"10.0.0.5:5173"}},
      {{{"filter", "::1"}}, {"[::1]:8080"}},
      {{{"filter", 5}, {"q", "135"}}, {"127.0.0.1:8080", "0.0.0.0:135", "10.0.0.5:5173"}},
      {{{"filter", ""}}, {"127.0.0.1:8080", "0.0.0.0:135", "10.0.0.5:5173"}},
      // The limit counts rows before the second row of a port is dropped.
      {{{"limit", 2}}, {"127.0.0.1:8080"}},
      {{{"limit", 0}}, {"127.0.0.1:8080"}},
      {{{"limit", 3.0}}, {"127.0.0.1:8080", "0.0.0.0:135", "10.0.0.5:5173"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locals(list_listen_ports(c.args, source)), c.expected) << c.args.dump();
  }
}

TEST(ListenPorts, LimitIsCappedAt80AndDefaults24) {
  std::vector<platform::ListeningSocket> many;
  // A hundred distinct ports, more than the cap of 80, so the limit alone decides each count. The
  // text "10" is not read as a number and leaves the default of 24.
  for (int port = 1000; port < 1100; ++port)
    many.push_back({"127.0.0.1:" + std::to_string(port), "1"});
  const auto source = fixed_sockets(many);
  EXPECT_EQ(list_listen_ports(Json::object(), source)["count"], 24);
  EXPECT_EQ(list_listen_ports({{"limit", 500}}, source)["count"], 80);
  EXPECT_EQ(list_listen_ports({{"limit", "10"}}, source)["count"], 24);
}

TEST(ListenPorts, OwnListeningSocketIsFoundWithThisProcess) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, which lets the kernel pick a free one. getsockname
  // reads the choice back after bind, so the test cannot clash with a port in use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string local = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // The query must run before the close, because the socket leaves the kernel's table once it is
  // closed.
  Json answer = list_listen_ports({{"filter", local}});
  ::close(fd);
  // Another program may listen on a port whose text holds ours.
  Json mine;
  for (const auto& row : answer["ports"]) {
    if (row["local"] == local) mine = row;
  }
  // The row stays null when no address matches exactly, and the assertion then prints the whole
  // answer.
  ASSERT_TRUE(mine.is_object()) << answer.dump();
  EXPECT_EQ(mine["pid"], std::to_string(::getpid()));
}

}  // namespace
}  // namespace zelk::wiring
