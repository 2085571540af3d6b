/*
 * Pins down the order of listings and the lookup of workspaces by comparing whole results for
 * literal data. The sorts work in place, and their inputs hold ties, absent keys and values of the
 * wrong type, so stability and the place of incomplete entries are checked along with the main
 * key. The lookups answer with an optional that is empty when nothing matches.
 */
#include "conversation/listing_orders.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;
using workspace::WorkspaceSummary;

// Gives an empty string where the key is absent. Each item must be a JSON object, since value()
// throws on any other type.
std::vector<std::string> field(const std::vector<Json>& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : items) out.emplace_back(item.value(key, ""));
  return out;
}

TEST(ListingOrders, SpoolCardsNewestFirstStableAndWithoutTimeLast) {
  std::vector<Json> cards = {
      {{"id", "a"}},
      {{"id", "b"}, {"createdAt", "2025-01-01T00:00:00Z"}},
      {{"id", "c"}, {"createdAt", 5}},
      {{"id", "d"}, {"createdAt", "2025-01-02T00:00:00Z"}},
      {{"id", "e"}, {"createdAt", "2025-01-01T00:00:00Z"}},
      Json::array({1}),
  };
  sort_spool_cards(cards);
  // b and e share a time and keep their input order. The numeric time of c counts as none, so c
  // stays behind a. The array is left out because field() would throw on it.
  EXPECT_EQ(field({cards.begin(), cards.end() - 1}, "id"),
            (std::vector<std::string>{"d", "b", "e", "a", "c"}));
  EXPECT_TRUE(cards.back().is_array());
}

TEST(ListingOrders, SkillsBySourceThenNameInByteOrder) {
  std::vector<Json> skills = {
      {{"source", "user:~/.agents/skills"}, {"name", "alpha"}},
      {{"source", "project:skills"}, {"name", "beta"}},
      {{"source", "project:skills"}, {"name", "alpha"}},
      {{"source", "project:skills"}, {"name", "Beta"}},
      {{"source", "project:skills"}, {"name", "\xC3\xA9t\xC3\xA9"}},  // é sorts after ASCII
      {{"name", "no source"}},
  };
  sort_skill_entries(skills);
  // A missing source sorts as empty text. Byte order puts B (0x42) before a (0x61).
  EXPECT_EQ(field(skills, "name"), (std::vector<std::string>{"no source", "Beta", "alpha", "beta",
                                                             "\xC3\xA9t\xC3\xA9", "alpha"}));
}

TEST(ListingOrders, GenericTextSortsAreStableInBothDirections) {
  struct Run {
    std::string updated_at;
    int id;
  };
  std::vector<Run> runs = {{"2025-01-01", 1}, {"2025-01-03", 2}, {"2025-01-01", 3}, {"", 4}};
  sort_by_text_descending(runs, [](const Run& r) { return r.updated_at; });
  std::vector<int> ids;
  for (const auto& r : runs) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));
  // Starts from 2, 1, 3, 4: a plain reversal would swap the tied runs 1 and 3.
  sort_by_text_ascending(runs, [](const Run& r) { return r.updated_at; });
  ids.clear();
  for (const auto& r : runs) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<int>{4, 1, 3, 2}));
}

TEST(ListingOrders, SkillFilesWhoseStemMatchesComeFirst) {
  std::vector<SkillFileCandidate> files = {
      {"user", "/u/deploy.txt.md"}, {"project", "/p/Deploy.md"}, {"user", "/u/other.md"},
      {"user", "/u/DEPLOY"},        {"project", "/p/.md"},
  };
  sort_skill_files(files, "deploy");
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // The match ignores case and drops only the last extension, so deploy.txt.md has the stem
  // deploy.txt and lands in the second group. Each group keeps its input order, whatever the
  // source.
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/Deploy.md", "/u/DEPLOY", "/u/deploy.txt.md",
                                             "/u/other.md", "/p/.md"}));
}

TEST(WorkspaceLookups, ActiveHandleAndConversationFolder) {
  const std::vector<WorkspaceSummary> list = {
      {"workspace:1", "one", "/home/u/one", false},
      {"workspace:2", "two", "/home/u/two", true},
      {"workspace:3", "three", std::nullopt, true},
  };
  // Two entries are active; the first in list order wins.
  EXPECT_EQ(find_active_workspace(list)->handle, "workspace:2");
  EXPECT_EQ(find_active_workspace({list[0]}), std::nullopt);
  EXPECT_EQ(find_workspace_by_handle(list, "workspace:3")->name, "three");
  EXPECT_EQ(find_workspace_by_handle(list, "Workspace:3"), std::nullopt);
  EXPECT_EQ(find_workspace_by_handle(list, "/home/u/one"), std::nullopt);
  // A conversation holds the folder the turn engine wrote; a handle from an older body
  // still finds its workspace.
  EXPECT_EQ(find_conversation_workspace(list, "/home/u/one")->handle, "workspace:1");
  EXPECT_EQ(find_conversation_workspace(list, "workspace:2")->handle, "workspace:2");
  EXPECT_EQ(find_conversation_workspace(list, "/home/u/ONE"), std::nullopt);
  // The third workspace has no folder, and an empty reference must not match it.
  EXPECT_EQ(find_conversation_workspace(list, ""), std::nullopt);
}

TEST(WorkspaceLookups, IoErrorText) {
  EXPECT_EQ(io_error_to_string(std::make_error_code(std::errc::no_such_file_or_directory)),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace zelk::conversation
