// A turn request and a continuation request read once from a command's arguments: which
// alias wins, what an absent or mistyped key gives.
#include "turn/turn_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::turn {
namespace {

using conversation::ConversationMode;
using nlohmann::json;

// Adds the one key a request cannot do without, so each case names just the keys it is about. A
// refusal is recorded as a failure and a default request returned, which lets the remaining checks
// run.
TurnRequest read(json args) {
  args["message"] = "m";
  auto request = read_turn_request(args);
  EXPECT_TRUE(request) << args;
  return request ? *request : TurnRequest{};
}

TEST(TurnRequestTest, AbsentKeysTakeTheirDefaults) {
  const TurnRequest a = read(json::object());
  // Read a second time to show that a missing conversation id is made afresh for each request; 36
  // characters is the length of a UUID's text form.
  const TurnRequest b = read(json::object());
  EXPECT_EQ(a.message, "m");
  EXPECT_EQ(a.provider, "openai");
  EXPECT_FALSE(a.model);
  EXPECT_EQ(a.conversation_id.size(), 36u);
  EXPECT_EQ(a.request_id.size(), 36u);
  EXPECT_NE(a.conversation_id, b.conversation_id);
  EXPECT_FALSE(a.bridge_chat_response || a.deep_think || a.research || a.extremity);
  EXPECT_FALSE(a.agent_id || a.surface || a.workspace_root || a.base_url);
  EXPECT_TRUE(a.skill_notes.empty());
  EXPECT_TRUE(a.tools_enabled);
  EXPECT_FALSE(a.auto_handle_tools);
  EXPECT_EQ(a.mode, ConversationMode::Agent);
  EXPECT_EQ(a.max_tool_rounds, 6u);
}

// For text keys a value of the wrong type is passed over and the next alias read: agent_id 3 gives
// way to agentId "a", and base_url 9 to baseUrl. An empty string has the right type, so it counts
// as given.
TEST(TurnRequestTest, AliasesAreReadInTheirOrder) {
  const TurnRequest r = read({{"conversationId", ""},
                              {"requestId", "r"},
                              {"model", ""},
                              {"agent_id", 3},
                              {"agentId", "a"},
                              {"active_surface", "  s1 \n"},
                              {"deepThink", true},
                              {"toolsEnabled", false},
                              {"autoHandleTools", true},
                              {"workspaceRoot", "/w"},
                              {"base_url", 9},
                              {"baseUrl", "http://127.0.0.1:9"},
                              {"mode", "EXECUTE"}});
  EXPECT_EQ(r.conversation_id, "");  // an empty id is kept
  EXPECT_EQ(r.request_id, "r");
  EXPECT_EQ(r.model, "");
  EXPECT_EQ(r.agent_id, "a");
  EXPECT_EQ(r.surface, "s1");
  EXPECT_TRUE(r.deep_think);
  EXPECT_TRUE(r.extremity);  // follows deep_think when not given
  EXPECT_FALSE(r.tools_enabled);
  EXPECT_TRUE(r.auto_handle_tools);
  EXPECT_EQ(r.workspace_root, "/w");
  EXPECT_EQ(r.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(r.mode, ConversationMode::Execute);
}

TEST(TurnRequestTest, ForFlagsAndListsTheFirstKeyPresentDecides) {
  // Unlike text keys, a flag that is present but mistyped ends the search: "yes" gives the default
  // false, and deepThink true is not consulted.
  EXPECT_FALSE(read({{"deep_think", "yes"}, {"deepThink", true}}).deep_think);
  EXPECT_TRUE(read({{"tools_enabled", nullptr}, {"toolsEnabled", false}}).tools_enabled);
  // An explicit extremity wins over the value it would otherwise take from research.
  EXPECT_FALSE(read({{"research", true}, {"extremity", false}}).extremity);
  EXPECT_TRUE(read({{"skill_notes", "x"}, {"skills", {"a"}}}).skill_notes.empty());
  EXPECT_FALSE(read({{"default_surface", "   "}}).surface);
  const std::vector<std::string> four = {"n1", "n2", "n3", "n4"};
  // Non-strings and blanks are dropped before the limit of four applies, and the rest are trimmed:
  // 1 and " " go, " n2 " becomes "n2", and "n5" is the fifth note left, so it is cut.
  EXPECT_EQ(read({{"skills", {1, " ", "n1", " n2 ", "n3", "n4", "n5"}}}).skill_notes, four);

  // Whole numbers from zero up are clamped to 1..12, so 0 gives 1 and 40 gives 12. A negative,
  // fractional, text or null value is not clamped but takes the default: -3 gives 6, not 1.
  const std::pair<json, std::uint32_t> rounds[] = {{0, 1},   {40, 12}, {7, 7},      {-3, 6},
                                                   {2.5, 6}, {"5", 6}, {nullptr, 6}};
  for (const auto& [value, expected] : rounds) {
    EXPECT_EQ(read({{"max_tool_rounds", value}}).max_tool_rounds, expected) << value;
  }
}

TEST(TurnRequestTest, WhatCannotBeReadIsRefusedAtTheEdge) {
  // A mistyped message, arguments that are no object and a missing message end in the same
  // refusal, with no exception for the caller to handle.
  for (const json& args : {json{{"message", 42}}, json::array(), json{{"conversation_id", "c"}}}) {
    auto request = read_turn_request(args);
    ASSERT_FALSE(request) << args;
    EXPECT_EQ(request.error().text, "message required");
  }
  EXPECT_EQ(read_continue_request({{"conversation_id", 7}}).error().text,
            "conversation_id required");
  // The id follows the text rule: the number under conversation_id is passed over and the alias id
  // is read.
  auto by_id = read_continue_request({{"conversation_id", 7}, {"id", "c1"}, {"baseUrl", "u"}});
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->conversation_id, "c1");
  EXPECT_EQ(by_id->base_url, "u");
  // An optional key that cannot be read, with no alias to fall back on, is left unset and does not
  // refuse the request.
  EXPECT_FALSE(read_continue_request({{"id", "c1"}, {"base_url", 1}})->base_url);
}

}  // namespace
}  // namespace zelk::turn
