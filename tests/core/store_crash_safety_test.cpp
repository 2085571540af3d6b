// A writer killed with SIGKILL at arbitrary points must leave a database that opens, and
// every workspace in its newest committed state with its predecessor as last-known-good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/app_state.h"
#include "core/workspace_rows.h"
#include "core_store_fixture.h"

namespace zelk::core {
namespace {

constexpr int kWorkspaces = 4;
constexpr int kRounds = 25;

text::Uuid workspace_id(int w) {
  auto id = text::Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(w));
  return *id;
}

std::string state(std::int64_t version, int w) {
  // Big enough that a save spans many pages, so kills land inside writes too.
  return nlohmann::json{
      {"version", version}, {"workspace", w}, {"pad", std::string(48 * 1024, 'p')}}
      .dump();
}

std::int64_t version_of(const std::string& text) {
  return nlohmann::json::parse(text).at("version").get<std::int64_t>();
}

// The child: saves versions base, base+1, ... of every workspace in turn, and reports
// each committed save with one byte on `ack`. Never returns.
[[noreturn]] void write_forever(const std::filesystem::path& dir, std::int64_t base, int ack) {
  auto store = store::open_store(dir);
  if (!store) _exit(2);
  for (std::int64_t v = base;; ++v) {
    for (int w = 0; w < kWorkspaces; ++w) {
      WorkspaceRow row{workspace_id(w), "w" + std::to_string(w), std::nullopt,
                       state(v, w),     "2024-01-01T00:00:00Z",  std::to_string(v)};
      if (!save_workspace_row(**store, row)) _exit(3);
      if (!set_active_workspace_id(**store, row.id)) _exit(4);
      const char byte = 1;
      if (write(ack, &byte, 1) != 1) _exit(5);
    }
  }
}

TEST(CrashSafety, StoreSurvivesSigkillDuringABurstOfSaves) {
  zelk::testing::TempFolder dir;
  {
    auto store = store::open_store(dir.path(), testing::core_schema());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store::run_migrations(**store));
  }  // closed before forking: a connection must not cross a fork

  std::mt19937 rng(20240611);
  std::array<std::int64_t, kWorkspaces> stored{};  // version on disk after the last round
  stored.fill(-1);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::int64_t base = (round + 1) * 1'000'000;
    const int acks_wanted = std::uniform_int_distribution<int>(kWorkspaces, 24)(rng);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      write_forever(dir.path(), base, fds[1]);
    }
    close(fds[1]);
    int acks = 0;
    char buf[64];
    auto first_ack = std::chrono::steady_clock::now();
    while (acks < acks_wanted) {
      const ssize_t n = read(fds[0], buf, std::min<std::size_t>(sizeof buf, acks_wanted - acks));
      if (n <= 0) break;
      if (acks == 0) first_ack = std::chrono::steady_clock::now();
      acks += static_cast<int>(n);
    }
    // Not a wait for anything: a random pause of up to two saves' time moves the kill off
    // the ack to any point of the saves that follow.
    const auto per_save = (std::chrono::steady_clock::now() - first_ack) / std::max(1, acks - 1);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(2 * per_save).count();
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(span, 1))(rng)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fds[0]);
    ASSERT_GE(acks, acks_wanted) << "writer stopped early, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = store::open_store(dir.path(), testing::core_schema());
    ASSERT_TRUE(store) << store.error().to_string();
    ASSERT_TRUE(store::run_migrations(**store));
    {
      auto conn = store::lock_store_connection(**store);
      auto check = conn->prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check && check->step().value_or(false));
      EXPECT_EQ(check->text(0).value_or(""), "ok");
    }
    auto rows = list_workspace_rows(**store);
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(kWorkspaces));
    for (const WorkspaceRow& row : *rows) {
      int w = 0;
      while (w < kWorkspaces && workspace_id(w) != row.id) ++w;
      ASSERT_LT(w, kWorkspaces);
      // Saves go round the workspaces, so workspace w was acknowledged up to this version.
      const std::int64_t acked = base + (acks - 1 - w) / kWorkspaces;
      const std::int64_t version = version_of(row.state_json);
      EXPECT_GE(version, acked) << "an acknowledged save was lost";
      EXPECT_LT(version, base + 1'000'000);
      EXPECT_EQ(row.updated_at, std::to_string(version));

      auto lkg = load_last_known_good(**store, row.id);
      ASSERT_TRUE(lkg && *lkg);
      const std::int64_t previous = version == base ? stored[w] : version - 1;
      EXPECT_EQ(version_of(**lkg), previous == -1 ? version : previous);
      stored[w] = version;
    }
    auto active = get_active_workspace_id(**store);
    ASSERT_TRUE(active && *active);
  }
}

// Many request threads share the one connection; the store's lock must keep every
// statement whole.
TEST(StoreConcurrency, ThreadsSharingTheStoreAllSucceed) {
  zelk::testing::TempFolder dir;
  auto opened = store::open_store(dir.path(), testing::core_schema());
  ASSERT_TRUE(opened);
  std::shared_ptr<store::PersistenceStore> store = *opened;
  ASSERT_TRUE(store::run_migrations(*store));

  constexpr int kThreads = 4, kSaves = 40;
  std::array<bool, kThreads> ok{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      const text::Uuid id = text::Uuid::new_v4();
      for (int i = 0; i < kSaves && good; ++i) {
        const std::string s = "{\"i\":" + std::to_string(i) + "}";
        good = save_workspace_row(*store, {id, "w", std::nullopt, s, "c", std::to_string(i)}) &&
               set_app_state(*store, "k" + std::to_string(t), s).has_value() &&
               get_app_state(*store, "k" + std::to_string(t)).value_or(std::nullopt) == s &&
               list_workspace_rows(*store).has_value();
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  auto rows = list_workspace_rows(*store);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace zelk::core
