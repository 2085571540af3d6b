/*
 * Checks how proposed-action cards become JSON and back, and how a spool folder hands them from
 * writers to drains. A card goes through write_spool_card into a file; read_spool_cards lists the
 * folder and leaves it as it was, while drain_spool also removes what it returns. The folder is
 * the state the racing drains share, and deleting a file decides which drain owns that card. The
 * callback passed to drain_spool runs between reading and taking, which lets the tests force the
 * overlaps.
 */
#include "automations/cards.h"

#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "file_fixture.h"
#include "support/temp_folder.h"

namespace zelk::automations {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Id and creation time vary because the spool tests sort and identify cards by them. The action
// holds a newline and quotes so that every round trip also exercises escaping.
ProposedAction sample_card(std::string id, std::string created_at) {
  return {"zelk.proposed-action.v1",
          std::move(id),
          "automation_due",
          "Automation due: x",
          "why",
          "act\n\"now\"",
          "open",
          "zelkd.schedule",
          "w1",
          "automation#x#2025-03-04T09:00:00.000Z",
          std::move(created_at),
          std::nullopt};
}

TEST(ProposedActionCards, FileFormHasElevenOrTwelveEntries) {
  auto card = sample_card("c1", "2025-03-04T09:00:41.518Z");
  const std::string text = card_to_pretty_json(card);
  // One newline follows the opening brace and one follows each of the eleven entries, so 1 + 11 =
  // 12. The newline inside the action is escaped and adds none, and the text ends without one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"zelk.proposed-action.v1\",\n  \"id\": \"c1\","));
  EXPECT_TRUE(text.ends_with("\"createdAt\": \"2025-03-04T09:00:41.518Z\"\n}"));
  EXPECT_NE(text.find(R"("action": "act\n\"now\"")"), std::string::npos);
  EXPECT_EQ(parse_card_json(text), card);
  card.conversation_id = "conv";
  EXPECT_TRUE(card_to_pretty_json(card).ends_with(",\n  \"conversationID\": \"conv\"\n}"));
  // The value form sorts its keys, so action and conversationID come first, unlike the file form,
  // which starts with schema.
  EXPECT_TRUE(card_to_json_value(card).dump().starts_with(R"({"action":"act\n\"now\"","conv)"));
  EXPECT_EQ(parse_card_json(card_to_pretty_json(card)), card);
}

TEST(ProposedActionCards, ReadersNameTheFirstFault) {
  const Json good = card_to_json_value(sample_card("c1", "t"));
  Json without_key = good;
  without_key.erase("sourceKey");
  EXPECT_EQ(card_from_json_value(without_key).error(), "missing field `sourceKey`");
  Json null_conversation = good;
  null_conversation["conversationID"] = nullptr;
  null_conversation["extra"] = Json::array({1, 2});
  // A null conversationID reads as absent and the unknown key is ignored, so the result equals the
  // plain sample card.
  EXPECT_EQ(card_from_json_value(null_conversation), sample_card("c1", "t"));
  EXPECT_NE(card_from_json_value(Json(5)).error().find("struct ProposedAction"), std::string::npos);
  EXPECT_FALSE(card_from_json_value(Json::object({{"schema", 1}})));

  const std::string text = good.dump();
  // Dropping the closing brace leaves room to append a second id. The JSON library by default
  // keeps the last of two equal keys, so the reader has to detect the repeat itself.
  EXPECT_NE(parse_card_json(text.substr(0, text.size() - 1) + R"(,"id":"again"})")
                .error()
                .find("duplicate field `id`"),
            std::string::npos);
  // Trailing whitespace is accepted, while other trailing text or a leading byte order mark makes
  // the parse fail.
  EXPECT_TRUE(parse_card_json(text + "\n\r\n"));
  EXPECT_FALSE(parse_card_json(text + " x"));
  EXPECT_FALSE(parse_card_json("\xEF\xBB\xBF" + text));
  // The array form: twelve values in field order.
  const Json array = {"s", "id", "k", "t", "w", "a", "st", "so", "ws", "sk", "c", nullptr};
  EXPECT_TRUE(card_from_json_value(array));
  EXPECT_TRUE(parse_card_json(array.dump()));
  Json short_array = array;
  short_array.erase(short_array.end() - 1);
  // The object form may omit the conversation id, but the array form needs its twelfth value, even
  // if null.
  EXPECT_NE(card_from_json_value(short_array).error().find("invalid length 11"), std::string::npos);
}

TEST(ProposedActionCards, SpoolIsReadInCreationOrderAndDrainedOnce) {
  testing::TempFolder tmp;
  const auto spool = tmp.path() / "spool";
  // Draining a missing folder yields no cards and must not create the folder.
  EXPECT_TRUE(drain_spool(spool).empty());
  EXPECT_FALSE(fs::exists(spool));
  ASSERT_TRUE(write_spool_card(spool, sample_card("first", "2025-03-04T08:00:00.000Z")));
  ASSERT_TRUE(write_spool_card(spool, sample_card("second", "2025-03-04T07:59:59.999Z")));
  ASSERT_TRUE(write_spool_card(spool, sample_card("third", "2025-03-04T08:00:00.000Z")));
  // Another id in the file name is still a card; the rest are never read and stay.
  fixture::put_file(spool / "other.json", card_to_pretty_json(sample_card("zzz", "2025-01-01")));
  const std::string valid = card_to_pretty_json(sample_card("skip", "2000"));
  // The contents are valid, so the name alone excludes these: the extension must be lowercase
  // .json after a non-empty stem, and temporary siblings don't count.
  const char* skipped[] = {"a.JSON", "a.json.bak", ".json", "a", ".a.json.zelk-tmp.1.abcdef"};
  for (const char* name : skipped) fixture::put_file(spool / name, valid);
  fixture::put_file(spool / "broken.json", "{\"schema\":");
  fixture::put_file(spool / "bom.json", "\xEF\xBB\xBF" + valid);
  fs::create_directories(spool / "dir.json");

  const auto read = read_spool_cards(spool);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0].card.id, "zzz");
  EXPECT_EQ(read[1].card.id, "second");
  // Four cards again show that the earlier read removed nothing.
  const auto drained = drain_spool(spool);
  ASSERT_EQ(drained.size(), 4u);
  EXPECT_EQ(drained[1].id, "second");
  EXPECT_TRUE(drain_spool(spool).empty());
  for (const char* name : skipped) EXPECT_TRUE(fs::exists(spool / name)) << name;
  EXPECT_TRUE(fs::exists(spool / "broken.json"));
  EXPECT_TRUE(fs::exists(spool / "bom.json"));
}

// Two drains that read the same cards: the one that takes a card first answers it, and the
// other, whose delete then fails, leaves it out.
TEST(ProposedActionCards, ACardReadByTwoDrainsGoesToTheOneThatTookIt) {
  testing::TempFolder tmp;
  const auto spool = tmp.path() / "spool";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(write_spool_card(
        spool, sample_card("c" + std::to_string(i), "2025-0" + std::to_string(i + 1))));
  }
  std::vector<ProposedAction> second;
  // The outer drain reads c0, c1 and c2, then its callback runs the inner drain to the end. The
  // inner callback deletes c1 after the inner read, so the inner drain can take just c0 and c2,
  // and the outer one finds nothing left to take.
  const auto first = drain_spool(spool, [&] {
    // Both have read all three; the second takes one of them before the first takes any.
    second = drain_spool(spool, [&] { fs::remove(spool / "c1.json"); });
  });
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].id, "c0");
  EXPECT_EQ(second[1].id, "c2");
  EXPECT_TRUE(first.empty());
}

TEST(ProposedActionCards, DrainsRacingOverManyCardsAnswerEachOnce) {
  testing::TempFolder tmp;
  const auto spool = tmp.path() / "spool";
  constexpr int kCards = 400;
  for (int i = 0; i < kCards; ++i) {
    ASSERT_TRUE(write_spool_card(spool, sample_card("c" + std::to_string(i), "2025")));
  }
  constexpr int kReaders = 8;
  // Sized before the threads start, so each reader assigns its own slot and needs no lock.
  std::vector<std::vector<ProposedAction>> drained(kReaders);
  // Each drain must run its callback once, or the count never reaches zero and the waiting readers
  // hang.
  std::latch start(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // Every reader has read the whole spool before any takes a card.
    readers.emplace_back(
        [&, r] { drained[r] = drain_spool(spool, [&] { start.arrive_and_wait(); }); });
  }
  for (auto& t : readers) t.join();
  // The multiset keeps repeats. With one card lost and another answered twice it would still hold
  // 400 ids, but the set below would hold 399, so both size checks are needed.
  std::multiset<std::string> ids;
  for (const auto& cards : drained) {
    for (const auto& card : cards) ids.insert(card.id);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCards));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_TRUE(read_spool_cards(spool).empty());
}

TEST(ProposedActionCards, SpoolWriteFailsWithTheSystemText) {
  testing::TempFolder tmp;
  // A regular file sits where the folder should be, so the write fails with error 20 on Linux.
  fixture::put_file(tmp.path() / "spool", "a file, not a folder");
  const auto written = write_spool_card(tmp.path() / "spool", sample_card("c", "t"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace zelk::automations
