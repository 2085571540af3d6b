// notebook_search through the whole program over 20,000 notes, beside the sqlite3 program
// running the same LIKE query on the same database file in the same run. Both pay a round
// trip (a request line, a process start), so the figure to watch is the ratio. The query
// matches one note in a thousand, fewer than the limit, so both scan every row.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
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

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
namespace fs = std::filesystem;

namespace {

// kNotes / kMatchEvery has to stay at or below kLimit. Here it is 20 against 40; with kMatchEvery
// at 400 the checks would expect 50 rows while the query returns 40.
constexpr int kNotes = 20000;
constexpr int kMatchEvery = 1000;
constexpr int kRounds = 30;
constexpr int kLimit = 40;
constexpr const char* kQuery = "needle";

// SQLite allocates the error text, so it goes back through sqlite3_free.
bool exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", message ? message : "?");
  sqlite3_free(message);
  return false;
}

// Notes as the upsert writes them, a few hundred bytes of Markdown each.
bool plant_notes(const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  // One transaction holds all the inserts; otherwise each of the 20,000 would commit by itself.
  bool ok = exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  // ?5 is used twice, so a note's created and updated times are equal. If this step fails, st
  // stays null, which sqlite3_finalize accepts.
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO notebooks (id, title, body, tags_json, template, "
                                "workspace_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                                "NULL, NULL, ?5, ?5)",
                                -1, &st, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kNotes; ++i) {
    char stamp[40];
    // The stamps grow with i as text, so ORDER BY updated_at has no ties. For i = 3725 the minute
    // is 1, the second 62 % 60 = 2 and the fraction 003725, giving 00:01:02.003725.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.%06d+00:00", i / 3600 % 60,
                  i / 60 % 60, i);
    const std::string id = "note-" + std::to_string(i);
    const std::string title = "Meeting " + std::to_string(i);
    std::string body =
        "# Notes\n\n- discussed the release train and the flaky suite\n- owner: "
        "team " +
        std::to_string(i % 17) + "\n\n## Actions\n\n- [ ] follow up\n";
    // The only place the query word gets into a note: titles and tags lack it, and i = 0, 1000, up
    // to 19000 makes 20 matches.
    if (i % kMatchEvery == 0) body += "- the needle in the haystack\n";
    // SQLITE_TRANSIENT makes SQLite copy the text. Bindings outlive a reset, while these strings
    // end with each pass; the literal tags below can be bound without a copy.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, "[\"work\",\"weekly\"]", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, stamp, -1, SQLITE_TRANSIENT);
    // The statement must be reset before its parameters can be bound again for the next note.
    ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
  }
  // Finalizing also runs after a failure, because sqlite3_close refuses a connection with open
  // statements. Without the COMMIT, closing rolls back and no notes stay.
  sqlite3_finalize(st);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Moves on by one character after each hit, so overlapping ones count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  // Has to be the database the host opens for the same root, since the notes are planted behind
  // its back.
  const fs::path db = zelk::bench::host_data_dir_in(root.path()) / "zelk.db";
  {
    // The first notebook command makes the table; the notes go in while no host runs.
    zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
    zelk::bench::must(host, "notebook_list");
    zelk::bench::stop(host);
  }
  if (!plant_notes(db)) {
    std::fprintf(stderr, "planting notes failed\n");
    return 1;
  }

  // kQuery is pasted in unescaped, so it must hold no quote, % or _, which would change the
  // statement or the pattern.
  const std::string sql =
      std::string(
          "SELECT id, title, body, tags_json, template, workspace_id, created_at, "
          "updated_at FROM notebooks WHERE title LIKE '%") +
      kQuery + "%' OR body LIKE '%" + kQuery + "%' OR tags_json LIKE '%" + kQuery +
      "%' ORDER BY updated_at DESC LIMIT " + std::to_string(kLimit) + ";";
  // Exact only while kNotes is a multiple of kMatchEvery: 20,500 notes would hold 21 matches, but
  // the division gives 20.
  const std::size_t expected = kNotes / kMatchEvery;

  // Started once outside the rounds, so its start is not timed, whereas sqlite3 starts anew in
  // each round.
  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  const nlohmann::json args = {{"query", kQuery}, {"limit", kLimit}};
  std::vector<double> cli;
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto read = zelk::testing::run_command({"sqlite3", "-readonly", db.string(), sql}, root.path());
    cli.push_back(ms_since(start));
    // Counts the planted phrase, once per matching body, because the bodies contain line breaks
    // and output lines are not rows.
    if (read.exit_code != 0 || occurrences(read.out, "needle in the haystack") != expected) {
      std::fprintf(stderr, "sqlite3 failed: %s\n", read.err.c_str());
      return 1;
    }

    start = Clock::now();
    auto response = host.call("notebook_search", args);
    through_host.push_back(ms_since(start));
    // Both sides must return the same number of notes, or the ratio would compare different work.
    if (response.value("ok", false) != true || response["result"].size() != expected) {
      std::fprintf(stderr, "unexpected answer: %s\n", response.dump().substr(0, 300).c_str());
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double cli_ms = median(cli);
  const double host_ms = median(through_host);
  std::printf("notebook_search_20k_sqlite3_cli_ms %.2f\n", cli_ms);
  std::printf("notebook_search_20k_host_ms %.2f\n", host_ms);
  zelk::bench::print_ratio("notebook_search_20k_host_to_sqlite3_cli_ratio", {"host", host_ms}, {"sqlite3", cli_ms});
  return 0;
}
