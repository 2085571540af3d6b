// Export and import of the largest workspace the engine stores: 256 panes, 512 terminal
// surfaces, each carrying its share of the 1 MiB scrollback budget.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <random>

#include "workspace/manager.h"
#include "workspace/snapshot.h"

namespace {

using namespace zelk::workspace;

constexpr std::size_t kScrollbackBudget = 1024 * 1024;

Surface terminal_surface(std::mt19937& rng, std::size_t scrollback_bytes) {
  Surface s;
  s.id = Uuid::new_v4();
  s.surface_type = SurfaceType::Terminal;
  s.label = "Terminal";
  s.terminal = default_terminal_surface_state();
  s.terminal->cwd = "/home/user/project";
  s.terminal->executable = "/bin/bash";
  s.terminal->args = {"--login", "-i"};
  s.terminal->status = TerminalLifecycleStatus::Running;
  std::string bytes(scrollback_bytes, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  s.terminal->scrollback_base64 = encode_base64(bytes);
  return s;
}

Workspace maximal_workspace() {
  Workspace w;
  w.id = Uuid::new_v4();
  w.name = "Maximal";
  w.project_path = "/home/user/project";
  w.metadata = fresh_workspace_metadata();
  Pane first;
  first.id = Uuid::new_v4();
  first.label = "Maximal";
  first.metadata = default_pane_metadata();
  w.panes.push_back(first);
  w.active_pane = first.id;

  // Split leaves breadth first for a balanced tree: 255 panes, then one more root.
  std::deque<Uuid> leaves{first.id};
  while (count_panes(w.panes) + 2 <= kPaneLimit - 1) {
    Uuid leaf = leaves.front();
    leaves.pop_front();
    auto children = split_leaf(
        w, leaf, leaves.size() % 2 ? SplitDirection::Vertical : SplitDirection::Horizontal);
    if (!children) std::abort();
    leaves.push_back(children->first);
    leaves.push_back(children->second);
  }
  Pane root;
  root.id = Uuid::new_v4();
  root.label = "Pane 256";
  root.metadata = default_pane_metadata();
  w.panes.push_back(root);

  std::mt19937 rng(7);
  const std::size_t per_terminal = kScrollbackBudget / kSurfaceLimit;
  auto all_leaves = collect_leaf_ids(w.panes);
  for (std::size_t i = 0; i < kSurfaceLimit; ++i) {
    Pane* p = find_pane(w.panes, all_leaves[i % all_leaves.size()]);
    p->surfaces.push_back(terminal_surface(rng, per_terminal));
    p->active_surface = p->surfaces.front().id;
  }
  auto counts = count_panes_and_surfaces(w.panes);
  if (counts.panes != kPaneLimit || counts.surfaces != kSurfaceLimit) std::abort();
  return w;
}

void BM_ExportMaximalWorkspace(benchmark::State& state) {
  WorkspaceManager manager;
  auto text = write_workspace_snapshot_json(maximal_workspace());
  if (!text) std::abort();
  Uuid id = manager.import_workspace_snapshot(*text)->id;
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = manager.export_workspace_snapshot(id);
    if (!out) std::abort();
    size = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["snapshot_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ExportMaximalWorkspace)->Unit(benchmark::kMillisecond);

void BM_ImportMaximalWorkspace(benchmark::State& state) {
  auto text = write_workspace_snapshot_json(maximal_workspace());
  if (!text) std::abort();
  WorkspaceManager manager;
  for (auto _ : state) {
    auto w = manager.import_workspace_snapshot(*text);
    if (!w) std::abort();
    benchmark::DoNotOptimize(w);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
  state.counters["snapshot_bytes"] = static_cast<double>(text->size());
}
BENCHMARK(BM_ImportMaximalWorkspace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
