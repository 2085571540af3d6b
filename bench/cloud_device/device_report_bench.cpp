// build_device_report over 20 workspaces of 10 terminal surfaces each and 80 stored
// conversations, beside the sqlite3 command-line tool reading the same 80 rows from the same
// zelk.db in the same run. The report is rebuilt before every heartbeat; the figure to watch
// is the ratio.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_state/state.h"
#include "cloud_device/report.h"
#include "conversation/conversations.h"
#include "core/service.h"
#include "host/host.h"
#include "host/startup.h"
#include "store/store.h"
#include "support/command_run.h"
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

constexpr int kWorkspaces = 20;
constexpr int kTerminals = 10;
// The LIMIT 80 in kSameRows repeats this number as text. Change both together, or the command-line
// tool reads a different number of rows than the report is checked for.
constexpr int kConversations = 80;
constexpr int kRounds = 15;

constexpr const char* kSameRows =
    "SELECT id, title, workspace_id, mode, updated_at, body FROM agent_conversations "
    "ORDER BY updated_at DESC LIMIT 80";

// Creates the workspaces through the core service, each on its own project folder. The .git folder
// holds nothing but a HEAD that names the branch main, so no git command is needed to set it up.
void plant_workspaces(zelk::core::CoreService& core, const fs::path& root) {
  for (int w = 0; w < kWorkspaces; ++w) {
    const fs::path project = root / ("project-" + std::to_string(w));
    fs::create_directories(project / ".git");
    std::FILE* head = std::fopen((project / ".git" / "HEAD").c_str(), "w");
    std::fputs("ref: refs/heads/main\n", head);
    std::fclose(head);
    auto made = core.add_workspace([&](zelk::workspace::WorkspaceManager& manager)
                                       -> zelk::core::Result<zelk::text::Uuid> {
      auto ws = manager.create_workspace("Workspace " + std::to_string(w), project.string());
      // A new workspace starts with one terminal surface.
      for (int t = 1; t < kTerminals; ++t) {
        (void)manager.split_pane(ws.id, zelk::workspace::SurfaceType::Terminal,
                                 zelk::workspace::SplitDirection::Horizontal);
      }
      return ws.id;
    });
    if (!made) std::abort();
  }
}

// Writes the rows straight through the store's connection. conn lives until the function returns,
// so one hold covers all the upserts and is over before the timed rounds begin.
void plant_conversations(zelk::core::CoreService& core) {
  auto conn = zelk::store::lock_store_connection(*core.store_handle());
  for (int n = 0; n < kConversations; ++n) {
    zelk::conversation::ConversationRow row;
    row.id = "c" + std::to_string(n);
    row.title = "Conversation " + std::to_string(n);
    row.mode = "Agent";
    row.created_at = "2026-01-01T00:00:00+00:00";
    row.updated_at = "2026-02-01T00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n % 60) +
                     "+00:00";
    json messages = json::array();
    // Twenty messages of 200 characters put 4,000 characters of text in each body, about 320,000
    // over the 80 rows. Both sides thus have real bodies in the table they read.
    for (int i = 0; i < 20; ++i) messages.push_back({{"role", "User"}, {"content", std::string(200, 'x')}});
    row.body = json{{"id", row.id}, {"messages", messages}};
    if (!zelk::conversation::upsert_conversation(*conn, row)) std::abort();
  }
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  // The home and XDG folders are pointed into the temporary folder before build_host runs, so that
  // the host resolves its paths there and not in the user's own data.
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const fs::path dir = root.path() / var;
    fs::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
  ::setenv("ZELK_LOG", "warn", 1);
  auto host = zelk::host::build_host();
  plant_workspaces(*host->core, root.path());
  plant_conversations(*host->core);
  const fs::path db = host->services->data_dir().value() / "zelk.db";

  std::vector<double> cli;
  std::vector<double> report;
  // Each round times one command-line read and then one report, so a change in the machine's load
  // during the run touches both sample lists.
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    // This time includes starting the sqlite3 process, opening the database and collecting its
    // JSON output, whereas the report is built inside this process on a store that is already
    // open.
    auto read = zelk::testing::run_command({"sqlite3", "-json", db.string(), kSameRows}, root.path());
    cli.push_back(ms_since(start));
    // The 1,000 bytes are only a floor: the planted bodies alone come to far more, so a shorter
    // output means that the rows were not read.
    if (read.exit_code != 0 || read.out.size() < 1000) return 1;

    start = Clock::now();
    const json built = zelk::cloud_device::build_device_report(*host->core, *host->agent);
    report.push_back(ms_since(start));
    // A report that lacks any planted terminal or conversation ends the program before a figure is
    // printed, since its time would cover less work than the names of the figures say.
    if (built["terminals"].size() != kWorkspaces * kTerminals ||
        built["conversations"].size() != kConversations) {
      std::fprintf(stderr, "unexpected report: %zu terminals, %zu conversations\n",
                   built["terminals"].size(), built["conversations"].size());
      return 1;
    }
  }
  const double cli_ms = median(cli);
  const double report_ms = median(report);
  std::printf("device_report_20x10_80_sqlite3_cli_ms %.2f\n", cli_ms);
  std::printf("device_report_20x10_80_build_ms %.2f\n", report_ms);
  zelk::bench::print_ratio("device_report_20x10_80_build_to_sqlite3_cli_ratio", {"report", report_ms}, {"sqlite3", cli_ms});
  return 0;
}
