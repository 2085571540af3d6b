// The look-up a turn makes before its first model request: its conversation's row by id, in
// a zelk.db of 10,000 conversations, through the shared connection's lock and its compiled
// statement. Mostly the id is new (no row); a stored one is read whole, body included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "conversation/conversations.h"
#include "conversation/records.h"
#include "conversation/sample_conversation.h"
#include "store/store.h"
#include "support/temp_folder.h"

namespace {

using namespace zelk;

constexpr int kStored = 10'000;

struct StoreOfManyConversations {
  testing::TempFolder folder;
  std::shared_ptr<store::PersistenceStore> db;

  StoreOfManyConversations() {
    auto opened = store::open_store(folder.path());
    if (!opened) std::abort();
    db = *opened;
    auto body = conversation::write_conversation(conversation::testing::sample_conversation(20));
    auto conn = store::lock_store_connection(*db);
    // Filling the store is not timed: its commits need not reach the disk one by one.
    auto filled = store::with_deferred_sync<void>(*conn, [&]() -> store::Result<void> {
      for (int i = 0; i < kStored; ++i) {
        conversation::ConversationRow row{"conversation-" + std::to_string(i),
                                          "title",
                                          {},
                                          "Agent",
                                          {},
                                          {},
                                          "2026-01-01T00:00:00Z",
                                          "2026-01-01T00:00:00Z",
                                          body};
        if (auto saved = conversation::upsert_conversation(*conn, row); !saved) return saved;
      }
      return {};
    });
    if (!filled) std::abort();
  }
};

StoreOfManyConversations& many() {
  static StoreOfManyConversations store;
  return store;
}

void look_up(benchmark::State& state, const std::string& id, bool expect_row) {
  auto& db = *many().db;
  for (auto _ : state) {
    auto conn = store::lock_store_connection(db);
    auto row = conversation::get_conversation(*conn, id);
    if (!row || row->has_value() != expect_row) std::abort();
    benchmark::DoNotOptimize(row);
  }
}

void BM_ConversationLookupOfANewId(benchmark::State& state) {
  look_up(state, "2f1c7e0a-9b4d-4c55-8e3a-1d2f3a4b5c6d", false);
}

void BM_ConversationLookupOfAStoredId(benchmark::State& state) {
  look_up(state, "conversation-4242", true);
}

BENCHMARK(BM_ConversationLookupOfANewId)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversationLookupOfAStoredId)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
