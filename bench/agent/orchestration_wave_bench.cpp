// A wave of eight orchestration jobs through agent_orchestration_run_wave in the whole
// program, beside eight agent_chat_send turns sent together to the same loopback provider in
// the same run: wall time of each, and the wave's as a ratio to the turns'. The wave's figure
// includes choosing and marking the jobs, the child prompts, recording and saving the run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/fake_provider.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/sse_answer.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

using nlohmann::json;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_between;

namespace {

constexpr int kJobs = 8;
constexpr int kDeltas = 200;
constexpr int kRounds = 5;

zelk::testing::ProviderScript answer_script() {
  auto script = zelk::bench::token_stream(kDeltas);
  // A model takes its time: each delta comes a little after the last.
  script.chunk_delay = std::chrono::microseconds(200);
  return script;
}

// A pack of eight independent jobs that all run in one wave.
void write_wide_pack(const std::filesystem::path& project) {
  json jobs = json::array();
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back({{"phase", "Scan"},
                    {"label", "scan:" + std::to_string(i)},
                    {"subagent", "Verify"},
                    {"prompt", "look at part " + std::to_string(i)}});
  }
  std::filesystem::create_directories(project / ".zelk" / "workflows");
  std::ofstream(project / ".zelk" / "workflows" / "wide.json")
      << json{{"id", "wide"}, {"title", "Wide"}, {"subtitle", "s"}, {"max_concurrent", kJobs},
              {"jobs", jobs}}
             .dump();
}

bool answered(const std::optional<json>& response) {
  return response && response->value("ok", false) == true;
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  zelk::testing::FakeProvider provider;
  provider.push(answer_script());
  const std::filesystem::path project = root.path() / "project";
  write_wide_pack(project);

  auto options = zelk::bench::host_options_in(root.path(), {{"OPENAI_API_KEY", "sk-bench"}});
  zelk::testing::HostProcess host(options);

  std::vector<double> turns_ms, wave_ms;
  for (int round = 0; round < kRounds; ++round) {
    const auto turns_start = Clock::now();
    std::vector<std::string> ids;
    for (int i = 0; i < kJobs; ++i) {
      ids.push_back(host.send("agent_chat_send",
                              {{"message", "look at part " + std::to_string(i)},
                               {"conversation_id", "bench-" + std::to_string(round) + "-" +
                                                       std::to_string(i)},
                               {"mode", "agent"},
                               {"base_url", provider.base_url()}}));
    }
    for (const auto& id : ids) {
      if (!answered(host.wait_response(id, std::chrono::seconds(120)))) {
        std::fprintf(stderr, "a turn did not answer\n");
        return 1;
      }
    }
    turns_ms.push_back(ms_between(turns_start, Clock::now()));

    auto started = host.call("agent_orchestration_start",
                             {{"template_id", "wide"}, {"workspace_root", project.string()}});
    const std::string run = started["result"]["run"]["id"];
    const auto wave_start = Clock::now();
    auto wave = host.call("agent_orchestration_run_wave",
                          {{"id", run}, {"base_url", provider.base_url()}},
                          std::chrono::seconds(120));
    wave_ms.push_back(ms_between(wave_start, Clock::now()));
    if (wave.value("ok", false) != true || wave["result"]["outcomes"].size() != kJobs) {
      std::fprintf(stderr, "unexpected wave: %.200s\n", wave.dump().c_str());
      return 1;
    }
  }
  zelk::bench::stop(host);

  std::printf("orchestration_eight_turns_together_wall_ms %.2f\n", median(turns_ms));
  std::printf("orchestration_wave_of_eight_wall_ms %.2f\n", median(wave_ms));
  zelk::bench::print_ratio("orchestration_wave_to_turns_ratio", {"wave", median(wave_ms)}, {"turns", median(turns_ms)});
  return 0;
}
