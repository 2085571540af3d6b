// Latency of the store's hot paths on a real zelk.db: one workspace save (with its
// last-known-good copy) and settings-sized application-state reads and writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.h"
#include "core/tables.h"
#include "core/workspace_rows.h"
#include "store/store.h"

namespace {

using namespace zelk;

// Owns a new folder for one benchmark function call and deletes it at the end. The benchmarks
// declare it before the store, so by reverse destruction order their store handle goes first and
// the folder after it.
class BenchFolder {
 public:
  BenchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp then replaces the six X characters
    // inside the string itself, so path_ can be set only after the call.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~BenchFolder() {
    // With an error_code, a failed removal is ignored and does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Registers the tables, hands the schema to the store as it opens, then runs the migrations, so
// callers get a store whose tables exist. Any failure aborts, as there would be nothing to
// measure.
std::shared_ptr<store::PersistenceStore> open_migrated(const BenchFolder& dir) {
  store::SchemaRegistry schema;
  core::register_tables(schema);
  auto opened = store::open_store(dir.path(), std::move(schema));
  if (!opened || !store::run_migrations(**opened)) std::abort();
  return *opened;
}

// A snapshot-shaped document of roughly `bytes` bytes: four terminal panes, the rest in
// their saved scrollback.
std::string snapshot_text(std::size_t bytes) {
  // Each pane takes a quarter of the size as scrollback: 8,192 bytes give four strings of 2,048.
  // The letter Q needs no JSON escape, so the text keeps that length and the surrounding fields
  // come on top of it.
  nlohmann::json panes = nlohmann::json::array();
  for (int p = 0; p < 4; ++p) {
    panes.push_back({{"id", "pane-" + std::to_string(p)},
                     {"label", "Pane"},
                     {"split_ratio", 0.5},
                     {"children", nlohmann::json::array()},
                     {"surfaces",
                      {{{"id", "surface-" + std::to_string(p)},
                        {"surface_type", "Terminal"},
                        {"active", true},
                        {"terminal",
                         {{"status", "Running"},
                          {"cols", 120},
                          {"rows", 40},
                          {"scrollback_base64", std::string(bytes / 4, 'Q')}}}}}}});
  }
  return nlohmann::json{{"schema", "zelk.workspace"},
                        {"schema_version", 1},
                        {"created_at", "2024-01-01T00:00:00Z"},
                        {"workspace", {{"name", "bench"}, {"panes", panes}}}}
      .dump();
}

// The row and its text are built once, outside the timed loop, and every iteration saves that same
// id. The table therefore does not gain a new workspace with each save.
void BM_WorkspaceSave(benchmark::State& state) {
  BenchFolder dir;
  auto db = open_migrated(dir);
  core::WorkspaceRow row{text::Uuid::new_v4(),
                         "bench",
                         "/src/bench",
                         snapshot_text(static_cast<std::size_t>(state.range(0))),
                         "2024-01-01T00:00:00+00:00",
                         "2024-01-01T00:00:00+00:00"};
  for (auto _ : state) {
    if (!core::save_workspace_row(*db, row)) state.SkipWithError("save failed");
  }
  // Counts the snapshot text once per save, so the throughput leaves out whatever else a save
  // writes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(row.state_json.size()));
}
// The two sizes are 8 KiB and 256 KiB, passed to snapshot_text through state.range(0).
BENCHMARK(BM_WorkspaceSave)->Arg(8 << 10)->Arg(256 << 10)->Unit(benchmark::kMicrosecond);

// About the size of the stored settings record.
std::string settings_text() {
  nlohmann::json channels = nlohmann::json::array({"desktop", "sound"});
  nlohmann::json settings = {
      {"schema_version", 2},
      {"theme", "dark"},
      {"font_size", 14},
      {"locale", "auto"},
      {"notifications_enabled", true},
      {"notification_channels", channels},
      {"terminal", {{"font_family", "monospace"}, {"scrollback_lines", 10000}, {"cursor", "bar"}}},
      {"workspace", {{"restore_on_start", true}, {"default_layout", "Single"}}},
      {"git", {{"auto_fetch", false}, {"sign_commits", false}}},
      {"agent", {{"default_provider", "openai"}, {"default_model", std::string(40, 'm')}}},
      {"browser", {{"home_page", "about:blank"}}},
  };
  // Most of the record's size comes from this filler; the indented dump below adds line breaks and
  // spaces to it.
  settings["agent"]["notes"] = std::string(1500, 'n');
  return settings.dump(2);
}

// Every iteration writes the same text under one key, so the store stays the same size however
// many iterations the library chooses.
void BM_AppStateWrite(benchmark::State& state) {
  BenchFolder dir;
  auto db = open_migrated(dir);
  const std::string value = settings_text();
  for (auto _ : state) {
    if (!core::set_app_state(*db, "app_settings_v1", value)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_AppStateWrite)->Unit(benchmark::kMicrosecond);

void BM_AppStateRead(benchmark::State& state) {
  BenchFolder dir;
  auto db = open_migrated(dir);
  // The value has to be stored before the loop, because a read that finds nothing counts as a
  // failure below.
  if (!core::set_app_state(*db, "app_settings_v1", settings_text())) std::abort();
  for (auto _ : state) {
    auto value = core::get_app_state(*db, "app_settings_v1");
    // The first test catches a read that failed, the second a read that worked but found no value
    // under the key.
    if (!value || !*value) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_AppStateRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
