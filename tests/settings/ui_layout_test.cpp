/*
 * Checks the UI layout, a free-form JSON value kept under one key in app_state. Reading answers
 * what is stored, or an empty object if nothing there parses, whereas getting falls back to the
 * default layout. Setting replaces the whole value, while patching starts from the current layout,
 * changes known keys only and stores the result. Without a store the calls still answer, but
 * nothing is kept.
 */
#include "settings/ui_layout.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings_fixture.h"

namespace zelk::settings {
namespace {

using nlohmann::json;
using StoreTest = testing::SettingsStoreTest;

TEST_F(StoreTest, ReadAnswersEmptyWhereGetAnswersTheDefaultLayout) {
  EXPECT_EQ(read_ui_layout(&store()), json::object());
  EXPECT_EQ(get_ui_layout(&store()), default_ui_layout());
  EXPECT_EQ(default_ui_layout(), json::parse(R"({"agent_chat_column_open":true,
      "explorer_collapsed":false,"floating_assistant_open":false,"last_nav_view":"home",
      "right_panel_open":true,"sidebar_width":280})"));

  plant(kUiLayoutKey, "not json");
  EXPECT_EQ(read_ui_layout(&store()), json::object());
  EXPECT_EQ(get_ui_layout(&store()), default_ui_layout());

  // Writing does not insist on an object: an array is stored and read back as it is.
  ASSERT_TRUE(write_ui_layout(&store(), json::array({1, "two"})));
  EXPECT_EQ(read_ui_layout(&store()), json::array({1, "two"}));
  EXPECT_EQ(row(kUiLayoutKey), R"([1,"two"])");
  const json object = {{"zen_mode", true}, {"nested", {{"a", nullptr}}}};
  ASSERT_TRUE(write_ui_layout(&store(), object));
  EXPECT_EQ(read_ui_layout(&store()), object);
}

TEST_F(StoreTest, SetStoresStateOrTheWholeArguments) {
  // The presence of "state" decides, not its value, so a null is stored as the layout.
  EXPECT_EQ(*set_ui_layout(&store(), {{"state", nullptr}}), nullptr);
  // A stored null is not taken for a missing row, so no default steps in. The patch below then has
  // no object to set keys in and is refused.
  EXPECT_EQ(get_ui_layout(&store()), nullptr);
  EXPECT_EQ(patch_ui_layout(&store(), {{"sidebar_width", 300}}).error(), "layout state not object");

  // Without a "state" key the arguments themselves become the layout.
  const json whole = {{"right_panel_open", false}};
  EXPECT_EQ(*set_ui_layout(&store(), whole), whole);
  EXPECT_EQ(get_ui_layout(&store()), whole);
}

TEST_F(StoreTest, PatchSetsOnlyWhatTheAliasesGiveAndKeepsOtherKeys) {
  struct Case {
    json args;
    json expected;  // the known keys the patch sets
  };
  // Widths are held between 180 and 640, and values that are not non-negative integers are
  // skipped. The two spellings are resolved differently: a snake_case width hides the camelCase
  // one even when it is null, while for flags and last_nav_view a value of the wrong type lets the
  // camelCase one count.
  const Case cases[] = {
      {{{"sidebarWidth", 100}}, {{"sidebar_width", 180}}},
      {{{"sidebar_width", 900}}, {{"sidebar_width", 640}}},
      {{{"sidebar_width", -5}}, json::object()},
      {{{"sidebar_width", "300"}}, json::object()},
      {{{"sidebar_width", 300.5}}, json::object()},
      // Only a missing snake_case key lets the camelCase one count.
      {{{"sidebar_width", nullptr}, {"sidebarWidth", 300}}, json::object()},
      {{{"sidebar_width", 4294967396ull}}, {{"sidebar_width", 180}}},  // low 32 bits: 100
      {{{"rightPanelOpen", "yes"}}, json::object()},
      {{{"right_panel_open", "x"}, {"rightPanelOpen", false}}, {{"right_panel_open", false}}},
      {{{"floatingAssistantOpen", true},
        {"explorerCollapsed", true},
        {"agentChatColumnOpen", false}},
       {{"floating_assistant_open", true},
        {"explorer_collapsed", true},
        {"agent_chat_column_open", false}}},
      {{{"last_nav_view", 3}, {"lastNavView", "git"}}, {{"last_nav_view", "git"}}},
      {{{"unknown", 1}}, json::object()},
      {json::array({1}), json::object()},
  };
  for (const Case& c : cases) {
    // Written again for each case so that no earlier patch shows through. The "keep" key must
    // survive, although unknown keys in the arguments are dropped.
    ASSERT_TRUE(write_ui_layout(&store(), {{"keep", "me"}}));
    // From a stored record without the known keys, the patch starts from what is stored.
    json from_stored = {{"keep", "me"}};
    for (auto& [k, v] : c.expected.items()) from_stored[k] = v;
    auto patched = patch_ui_layout(&store(), c.args);
    ASSERT_TRUE(patched) << c.args.dump();
    EXPECT_EQ(*patched, from_stored) << c.args.dump();
    EXPECT_EQ(read_ui_layout(&store()), from_stored) << c.args.dump();
  }
}

TEST_F(StoreTest, PatchAndSetThatTheStoreRefusesAnswerItsError) {
  const json before = {{"sidebar_width", 300}};
  ASSERT_TRUE(write_ui_layout(&store(), before));
  // One trigger refuses updates and the other inserts, so the write fails whichever of them the
  // store uses. They come after the first write, which has to succeed.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON app_state BEGIN "
      "SELECT RAISE(ABORT, 'database or disk is full'); END;"
      "CREATE TRIGGER refuse_new BEFORE INSERT ON app_state BEGIN "
      "SELECT RAISE(ABORT, 'database or disk is full'); END;");
  for (const json& args : {json{{"sidebar_width", 500}}, json{{"last_nav_view", "git"}}}) {
    auto patched = patch_ui_layout(&store(), args);
    ASSERT_FALSE(patched) << args.dump();
    EXPECT_NE(patched.error().find("database or disk is full"), std::string::npos)
        << patched.error();
  }
  EXPECT_FALSE(set_ui_layout(&store(), {{"state", {{"a", 1}}}}));
  // A refused write leaves the earlier layout in place.
  EXPECT_EQ(get_ui_layout(&store()), before);
}

TEST(UiLayoutWithoutStore, AnswersWithoutKeepingAnything) {
  EXPECT_EQ(read_ui_layout(nullptr), json::object());
  EXPECT_TRUE(write_ui_layout(nullptr, {{"a", 1}}));
  EXPECT_EQ(get_ui_layout(nullptr), default_ui_layout());
  EXPECT_EQ(*set_ui_layout(nullptr, {{"state", {{"a", 1}}}}), json({{"a", 1}}));
  json patched_default = default_ui_layout();
  patched_default["sidebar_width"] = 640;
  // The width is cut from 1000 to 640 on top of the defaults, and the next get shows that the
  // patch was not remembered.
  EXPECT_EQ(*patch_ui_layout(nullptr, {{"sidebarWidth", 1000}}), patched_default);
  EXPECT_EQ(get_ui_layout(nullptr), default_ui_layout());
}

}  // namespace
}  // namespace zelk::settings
