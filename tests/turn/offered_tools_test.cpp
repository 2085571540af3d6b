/*
 * Checks that the tool list kept for each conversation mode matches a catalogue built afresh, in
 * size and in the request text for both OpenAI and Anthropic.
 */
#include "turn/offered_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "provider/request.h"
#include "tools/catalogue.h"

namespace zelk::turn {
namespace {

using conversation::ConversationMode;

TEST(OfferedTools, EachModeGetsItsOwnFreshlyBuiltCatalogueMadeOnceAndNoneWithToolsOff) {
  for (ConversationMode mode : {ConversationMode::Chat, ConversationMode::Agent,
                                ConversationMode::Plan, ConversationMode::Execute}) {
    SCOPED_TRACE(conversation::write_conversation_mode(mode));
    // With tools off the answer is a null pointer, not an empty list, so callers must test it
    // before use.
    EXPECT_EQ(offered_tool_list(false, mode), nullptr);
    const auto fresh = tools::build_tool_catalog(true, mode);
    ASSERT_TRUE(fresh);
    const auto cached = offered_tool_list(true, mode);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->size, fresh->size());
    EXPECT_EQ(cached->openai_text, provider::dump_request_json(nlohmann::json(*fresh)));
    EXPECT_EQ(cached->anthropic_text, provider::dump_request_json(nlohmann::json(
                                          provider::to_anthropic_tool_definitions(*fresh))));
    // This compares pointers, not contents: the second call must return the very object built by
    // the first, which shows that the texts are not serialised again.
    EXPECT_EQ(offered_tool_list(true, mode), cached);
  }
  // Plan mode offers fewer tools than the others: the lists are not shared between modes.
  EXPECT_LT(offered_tool_list(true, ConversationMode::Plan)->size,
            offered_tool_list(true, ConversationMode::Execute)->size);
}

}  // namespace
}  // namespace zelk::turn
