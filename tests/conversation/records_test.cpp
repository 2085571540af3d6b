/*
 * Checks how messages and conversations are read from JSON, written back and changed. The usual
 * route is text to parsed value, value through a reader to a record or an error text, and record
 * through a writer to JSON that must match exactly. Error wording is part of what is tested, so
 * rewording a message fails a case. The stored text, the tree and the positional array form of a
 * conversation must agree in content.
 */
#include "conversation/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversation/sample_conversation.h"
#include "json/text_parser.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kMessage =
    R"({"id":"m1","role":"User","content":"hi","timestamp":"2025-01-01T00:00:00+00:00"})";
constexpr std::string_view kConversationHead =
    R"("id":"c1","title":"t","messages":[],"created_at":"a","updated_at":"b")";

// `extra` must be empty or start with a comma, because it is glued directly behind the last member
// of the head. The head has no `mode`, so an empty `extra` gives an object that lacks it.
std::string conversation_with(std::string_view extra) {
  return "{" + std::string(kConversationHead) + std::string(extra) + "}";
}

TEST(MessageRecord, ReadsOrFailsWithTheExactError) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A role may be a plain name or an object with one key whose value is null. The array form is
  // stricter than the object form: an object may leave out the two tool fields, but an array needs
  // all 6 elements, so 5 fail although the sixth is optional in an object.
  const Case cases[] = {
      {std::string(kMessage), "read"},
      {R"({"id":"m","role":"user","content":"","timestamp":"t"})",
       "unknown variant `user`, expected one of `User`, `Assistant`, `System`, `Tool`"},
      {R"({"id":"m","role":"User","content":""})", "missing field `timestamp`"},
      {R"({"id":"m","role":{"Tool":null},"content":"","timestamp":"t"})", "read"},
      {R"({"id":"m","role":{"Tool":1},"content":"","timestamp":"t"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"id":"m","role":{"User":null,"Tool":null},"content":"","timestamp":"t"})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"m","role":5,"content":"","timestamp":"t"})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"id":null,"role":"User","content":"","timestamp":"t"})",
       "invalid type: null, expected a string"},
      {R"(["m","User","c","t",null,null])", "read"},
      {R"(["m","User","c","t",null])", "invalid length 5, expected struct Message with 6 elements"},
      {R"(["m","User","c","t",null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {R"("message")", "invalid type: string \"message\", expected struct Message"},
  };
  for (const auto& c : cases) {
    // `read_outcome` yields `read` on success and the error text on failure, so one comparison
    // serves both kinds of case.
    EXPECT_EQ(zelk::testing::read_outcome(message_from_value, c.input), c.expected) << c.input;
  }
}

TEST(MessageRecord, WritesEveryKeyInSortedOrderAndNoneAsNull) {
  auto message = message_from_value(zelk::testing::parse_json(kMessage));
  ASSERT_TRUE(message) << message.error();
  // The input has neither tool field, yet both must appear here as null.
  EXPECT_EQ(zelk::json::dump_compact(write_message(*message)),
            R"({"content":"hi","id":"m1","role":"User","timestamp":"2025-01-01T00:00:00+00:00",)"
            R"("tool_call_id":null,"tool_name":null})");
}

TEST(ConversationRecord, ReadsOrFailsWithTheExactError) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // `mode` has no default, while `session_memory` may be missing but not null. So 9 array elements
  // are enough, as the tenth is the session memory; 8 stop short of the provider and 11 are too
  // many.
  const Case cases[] = {
      {conversation_with(R"(,"mode":"Chat")"), "read"},
      {conversation_with(""), "missing field `mode`"},
      {conversation_with(R"(,"mode":"chat")"),
       "unknown variant `chat`, expected one of `Chat`, `Agent`, `Plan`, `Execute`"},
      {conversation_with(R"(,"mode":"Chat","session_memory":null)"),
       "invalid type: null, expected struct SessionMemory"},
      {R"({"id":"c1","title":"t","messages":null,"created_at":"a","updated_at":"b","mode":"Chat"})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"c1","title":"t","messages":[{"id":"m"}],"created_at":"a","updated_at":"b","mode":"Chat"})",
       "missing field `role`"},
      {R"(["c","t",[],"a","b",null,"Plan",null,null])", "read"},
      {R"(["c","t",[],"a","b",null,"Plan",null])",
       "invalid length 8, expected struct Conversation with 10 elements"},
      {R"(["c","t",[],"a","b",null,"Plan",null,null,{},1])",
       "invalid length 11, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct Conversation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelk::testing::read_outcome(conversation_from_value, c.input), c.expected) << c.input;
  }
}

TEST(ConversationRecord, AbsentAndNullOptionalsReadAsNoneAndWriteBackAsNull) {
  // The first text leaves the three optional fields out, the second sets them to null; both must
  // pass the same checks.
  for (std::string_view extra :
       {R"(,"mode":"Chat")",
        R"(,"mode":"Chat","workspace_id":null,"model":null,"provider":null)"}) {
    auto c = conversation_from_value(zelk::testing::parse_json(conversation_with(extra)));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->workspace_id, std::nullopt);
    // Absent session memory is the default one of a new conversation (sync off).
    EXPECT_EQ(c->session_memory, SessionMemory{});
    const Json written = write_conversation(*c);
    EXPECT_TRUE(written.at("workspace_id").is_null());
    EXPECT_TRUE(written.at("model").is_null());
    EXPECT_TRUE(written.at("provider").is_null());
  }
}

TEST(ConversationRecord, ModeAsOneKeyObjectIsWrittenBackAsItsText) {
  auto c = conversation_from_value(
      zelk::testing::parse_json(conversation_with(R"(,"mode":{"Execute":null})")));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->mode, ConversationMode::Execute);
  // Both spellings of a mode end in the same enum value, so the writer cannot tell them apart and
  // uses plain text.
  EXPECT_EQ(write_conversation(*c).at("mode"), "Execute");
}

TEST(ConversationRecord, PrintsKeysInByteOrderAndDropsUnknownKeys) {
  auto c = conversation_from_value(
      zelk::testing::parse_json(conversation_with(R"(,"mode":"Plan","notes":[1,{"x":2}])")));
  ASSERT_TRUE(c) << c.error();
  const std::string text = zelk::json::dump_compact(write_conversation(*c));
  std::vector<std::string> keys;
  const Json printed = zelk::testing::parse_json(text);
  for (const auto& [key, value] : printed.items()) keys.push_back(key);
  // The input had `notes` but no `session_memory`; the exact list shows the first gone and the
  // second written from its default.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"created_at", "id", "messages", "mode", "model", "provider",
                                      "session_memory", "title", "updated_at", "workspace_id"}));
}

TEST(ConversationRecord, RealisticConversationRoundTripsLosslessly) {
  const Conversation original = testing::sample_conversation(300);
  const std::string text = zelk::json::dump_compact(write_conversation(original));
  auto back = conversation_from_value(zelk::testing::parse_json(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, original);
  // Dumping the reread record must give the first text again, so loading and saving an unchanged
  // conversation leaves its text as it was.
  EXPECT_EQ(zelk::json::dump_compact(write_conversation(*back)), text);
}

// The saved body is written without the tree; its bytes must stay those of the tree's dump.
TEST(ConversationRecord, StoredTextIsTheTreeDumpByteForByte) {
  Conversation with_oddities = testing::sample_conversation(8);
  // These bytes are easy for two writers to treat differently: control characters that need
  // escapes, DEL, `\xff`, which is not valid anywhere in UTF-8, and `\xc3`, a lead byte followed
  // here by a space instead of a continuation byte.
  with_oddities.messages[0].content = std::string("ctl \x01\x1f del \x7f bad \xff\xc3 end");
  with_oddities.messages[1].content = "";
  with_oddities.model.reset();
  with_oddities.workspace_id.reset();
  Conversation empty = new_conversation("c-0", "");
  empty.mode = ConversationMode::Execute;
  for (const Conversation& c : {testing::sample_conversation(40), with_oddities, empty}) {
    EXPECT_EQ(write_conversation_text(c), zelk::json::dump_compact(write_conversation(c)));
  }
}

TEST(ConversationRecord, ArrayFormReadsLikeTheObjectForm) {
  const Conversation original = testing::sample_conversation(3);
  Json array = Json::array();
  const Json object = write_conversation(original);
  // This is the positional order, not the sorted order of the written object. Copying the object
  // in its own order would put `created_at` where `id` is expected.
  for (auto key : {"id", "title", "messages", "created_at", "updated_at", "workspace_id", "mode",
                   "model", "provider", "session_memory"}) {
    array.push_back(object.at(key));
  }
  auto back = conversation_from_value(array);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, original);
}

TEST(NewConversation, StartsInChatWithEqualTimesAndPushStampsOnlyUpdatedAt) {
  Conversation c = new_conversation("id-1", "New conversation");
  EXPECT_EQ(c.mode, ConversationMode::Chat);
  EXPECT_EQ(c.created_at, c.updated_at);
  EXPECT_FALSE(c.session_memory.plan_sync_to_cli);
  const std::string created = c.created_at;
  push_conversation_message(c, Message{"m", Role::User, "x", created, {}, {}});
  EXPECT_EQ(c.created_at, created);
  // Equality is allowed because both stamps may show the same instant. Comparing as text works:
  // the date parts have fixed width, and `+` sorts before `.` and the digits, so `07+00:00` comes
  // before `07.500+00:00`.
  EXPECT_GE(c.updated_at, created);
  ASSERT_EQ(c.messages.size(), 1u);
  const Json written = write_conversation(c);
  EXPECT_EQ(written.at("session_memory").at("plan_sync_to_cli"), false);
  EXPECT_EQ(written.at("session_memory").at("plan_sync_policy"), "milestones");
}

TEST(NowRfc3339, WritesPlusZeroOffsetAndZeroThreeSixOrNineFractionDigits) {
  // GoogleTest's own (POSIX) expressions: std::regex draws GCC 12's false
  // -Wmaybe-uninitialized at -O1 and above.
  const auto form = ::testing::MatchesRegex(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.([0-9]{3}|[0-9]{6}|[0-9]{9}))?\+00:00)");
  for (int i = 0; i < 50; ++i) EXPECT_THAT(now_rfc3339(), form);
}

}  // namespace
}  // namespace zelk::conversation
