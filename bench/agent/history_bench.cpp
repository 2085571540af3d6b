// agent_chat_history through the whole program over 1,000 stored conversations, beside the
// sqlite3 command-line tool reading the same rows (the newest 100 with their bodies) from
// the same zelk.db in the same run. Both pay a round trip (a request line, a process start),
// so the figure to watch is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;
using nlohmann::json;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kConversations = 1000;
constexpr int kMessages = 20;
constexpr int kRounds = 15;

// The limit of 100 matches the number of entries demanded of the host below. The body column is
// selected so that sqlite3 also pays for reading and printing the large message JSON.
constexpr const char* kSameRows =
    "SELECT id, title, workspace_id, updated_at, body FROM agent_conversations "
    "ORDER BY updated_at DESC LIMIT 100";

// Makes an SQL string literal by doubling each single quote inside the text: it's becomes 'it''s'.
// Without the doubling, a quote in the text would end the literal early.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Even message numbers are the User's and odd ones the Assistant's. The 200 filler characters give
// each body at least 4,000 bytes over its 20 messages. The times in here are the same for every n;
// the differing ones go only into the updated_at column.
std::string body(int n) {
  json messages = json::array();
  for (int i = 0; i < kMessages; ++i) {
    messages.push_back({{"id", "m" + std::to_string(i)},
                        {"role", i % 2 ? "Assistant" : "User"},
                        {"content", "message " + std::to_string(i) + " of conversation " +
                                        std::to_string(n) + std::string(200, 'x')},
                        {"timestamp", "2026-01-01T00:00:00+00:00"},
                        {"tool_call_id", nullptr},
                        {"tool_name", nullptr}});
  }
  return json{{"id", "c" + std::to_string(n)},
              {"title", "Conversation " + std::to_string(n)},
              {"messages", messages},
              {"created_at", "2026-01-01T00:00:00+00:00"},
              {"updated_at", "2026-01-01T00:00:00+00:00"},
              {"workspace_id", nullptr},
              {"mode", "Chat"},
              {"model", nullptr},
              {"provider", nullptr},
              {"session_memory", json::object()}}
      .dump();
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const auto options = zelk::bench::host_options_in(root.path());
  const fs::path db = zelk::bench::host_data_dir_in(root.path()) / "zelk.db";
  {
    // The first list creates the conversation tables.
    zelk::testing::HostProcess host(options);
    zelk::bench::must(host, "agent_chat_history");
    // Stopped before sqlite3 plants the rows, so this host is not using the database while they
    // are written.
    zelk::bench::stop(host);
  }
  {
    // The enclosing block closes the stream, which flushes the script to disk before sqlite3 reads
    // it.
    std::ofstream sql(root.path() / "plant.sql");
    // One transaction for all the rows; otherwise SQLite would commit after each INSERT.
    sql << "BEGIN;\n";
    for (int n = 0; n < kConversations; ++n) {
      char updated[40];
      // Each conversation is one second newer than the last: n = 999 gives 00:16:39. The zero
      // padding makes text order match time order, so the newest 100 are c999 down to c900.
      std::snprintf(updated, sizeof updated, "2026-02-01T%02d:%02d:%02d+00:00", n / 3600,
                    n / 60 % 60, n % 60);
      sql << "INSERT INTO agent_conversations (id, title, mode, created_at, updated_at, body) "
          << "VALUES ('c" << n << "', 'Conversation " << n
          << "', 'Chat', '2026-01-01T00:00:00+00:00', '" << updated << "', " << quoted(body(n))
          << ");\n";
    }
    sql << "COMMIT;\n";
  }
  auto planted = zelk::testing::run_command(
      {"sqlite3", db.string(), ".read " + (root.path() / "plant.sql").string()}, root.path());
  if (planted.exit_code != 0) {
    std::fprintf(stderr, "sqlite3 failed: %s\n", planted.err.c_str());
    return 1;
  }

  // This one host serves all rounds, while sqlite3 is started anew in each.
  zelk::testing::HostProcess host(options);
  std::vector<double> cli;
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto read =
        zelk::testing::run_command({"sqlite3", "-json", db.string(), kSameRows}, root.path());
    // The clock is read before the checks, so they cost neither side anything.
    cli.push_back(ms_since(start));
    if (read.exit_code != 0 || read.out.size() < 1000) return 1;

    start = Clock::now();
    auto response = host.call("agent_chat_history");
    through_host.push_back(ms_since(start));
    // The size is tested before the first entry is read, so a short list fails here without being
    // indexed.
    if (response.value("ok", false) != true || response["result"].size() != 100 ||
        response["result"][0]["message_count"] != kMessages) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double cli_ms = median(cli);
  const double host_ms = median(through_host);
  std::printf("agent_chat_history_1k_sqlite3_cli_ms %.2f\n", cli_ms);
  std::printf("agent_chat_history_1k_host_ms %.2f\n", host_ms);
  zelk::bench::print_ratio("agent_chat_history_1k_host_to_sqlite3_cli_ratio", {"host", host_ms}, {"sqlite3", cli_ms});
  return 0;
}
