/*
 * Checks the helpers that turn names into slugs and folder names and that split a comma-separated
 * list, along with one fixed error text. The slug and folder helpers write into a string the
 * caller passes in.
 */
#include "conversation/name_helpers.h"

#include <gtest/gtest.h>

namespace zelk::conversation {
namespace {

TEST(NameHelpers, SlugAndFolderNameMapOneCharacterEach) {
  struct Case {
    std::string input;
    std::string slug;
    std::string folder;
  };
  // é is two bytes in UTF-8 and 日本 is six, yet they give one and two dashes: the mapping counts
  // characters, not bytes. The folder name keeps underscores and dots, the slug does not.
  const Case cases[] = {
      {"Café Menu 2", "Caf--Menu-2", "Caf__Menu_2"},
      {"my tool/beta.2", "my-tool-beta-2", "my_tool_beta.2"},
      {"..", "--", ".."},
      {"日本", "--", "__"},
      {"a_b-c", "a-b-c", "a_b-c"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string slug = "x:";
    slugify_dash(c.input, slug);
    EXPECT_EQ(slug, "x:" + c.slug) << c.input;  // appends, never replaces
    std::string folder;
    sanitize_tool_dir_name(c.input, folder);
    EXPECT_EQ(folder, c.folder) << c.input;
  }
}

TEST(NameHelpers, TemplateListIsTrimmedWithoutEmptyPieces) {
  EXPECT_EQ(split_template_list(" pr-review, , deep-research ,"),
            (std::vector<std::string>{"pr-review", "deep-research"}));
  EXPECT_EQ(split_template_list(""), std::vector<std::string>{});
  EXPECT_EQ(split_template_list(",,\t,"), std::vector<std::string>{});
  EXPECT_EQ(split_template_list("a"), std::vector<std::string>{"a"});
}

TEST(NameHelpers, PoisonedLockText) {
  EXPECT_EQ(poisoned_lock_error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zelk::conversation
