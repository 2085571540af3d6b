// What the process knows of the store's conversation ids: read once, a failed read retried,
// later rows noted, and the unchecked marks of conversations made on that knowledge.
#include "agent_state/stored_ids.h"

#include <gtest/gtest.h>

namespace zelk::agent_state {
namespace {

using Ids = store::Result<std::vector<std::string>>;

TEST(StoredConversationIds, TheIdsAreReadOnceAndAFailedReadAnswersThatTheStoreMayHoldAny) {
  StoredConversationIds known;
  int reads = 0;
  const auto failing = [&]() -> Ids {
    ++reads;
    return std::unexpected(store::PersistenceError::sqlite("disk I/O error"));
  };
  EXPECT_TRUE(known.may_hold("new", failing));
  EXPECT_TRUE(known.may_hold("new", failing));
  EXPECT_EQ(reads, 2);

  // Noted before any read succeeds, and kept by it.
  known.note_stored("noted");
  const auto reading = [&]() -> Ids {
    ++reads;
    return std::vector<std::string>{"a", "b"};
  };
  EXPECT_TRUE(known.may_hold("a", reading));
  EXPECT_FALSE(known.may_hold("new", reading));
  EXPECT_TRUE(known.may_hold("b", reading));
  EXPECT_TRUE(known.may_hold("noted", reading));
  EXPECT_EQ(reads, 3);

  known.note_stored("new");
  known.note_stored("new");
  EXPECT_TRUE(known.may_hold("new", reading));
  EXPECT_EQ(reads, 3);
}

TEST(StoredConversationIds, AConversationStaysUncheckedUntilItsFirstSaveChecksIt) {
  StoredConversationIds known;
  EXPECT_FALSE(known.unchecked("c1"));
  known.mark_unchecked("c1");
  known.mark_unchecked("c2");
  EXPECT_TRUE(known.unchecked("c1"));
  known.mark_checked("c1");
  known.mark_checked("never marked");
  EXPECT_FALSE(known.unchecked("c1"));
  EXPECT_TRUE(known.unchecked("c2"));
  known.mark_all_checked();
  EXPECT_FALSE(known.unchecked("c2"));
}

}  // namespace
}  // namespace zelk::agent_state
