/*
 * Checks how Markdown files become automation definitions and how workspace roots are registered.
 * A file's text is split into front matter and body; the front matter supplies schedule, name,
 * budget and the enabled flag, the body becomes the prompt, and the file stem becomes the slug.
 * load_workspace_automations applies this to a workspace's automations folder and leaves out files
 * that don't parse. Registration works on a plain list in memory, where the normalized root
 * identifies an entry.
 */
#include "automations/definitions.h"

#include <gtest/gtest.h>

#include "file_fixture.h"
#include "local_zone.h"
#include "support/temp_folder.h"

namespace zelk::automations {
namespace {

namespace fs = std::filesystem;

using fixture::put_file;

// An ASSERT can't be used in a function that returns a value, so a failed parse is recorded here
// and a default definition returned, which lets the calling test go on without reading an empty
// result.
AutomationDefinition parsed(std::string_view text, const char* name = "job.md") {
  auto d = parse_automation_file(text, fs::path("/w/.zelk/automations") / name);
  EXPECT_TRUE(d) << text;
  return d.value_or(AutomationDefinition{});
}

TEST(AutomationDefinitions, LoadsOnlyMarkdownFilesSortedBySlug) {
  testing::TempFolder root;
  const auto folder = root.path() / ".zelk" / "automations";
  // A valid definition, so files using it are left out for their name or place alone. The .md
  // extension matches in any case, but hidden files and a folder named x.md don't count. bad.md
  // fails on a byte that isn't valid UTF-8.
  const std::string body = "---\nschedule: every 5m\n---\nrun\n";
  put_file(folder / "b.md", body);
  put_file(folder / "A.MD", body);
  put_file(folder / ".hidden.md", body);
  put_file(folder / "notes.txt", body);
  put_file(folder / "x.md" / "inner.md", body);
  put_file(folder / "plain.md", "no front matter\n");
  put_file(folder / "bad.md", "---\nschedule: every 5m\n---\n\xff\n");
  const auto list = load_workspace_automations(root.path().string());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].slug, "a");
  EXPECT_EQ(list[1].slug, "b");
  EXPECT_EQ(list[0].path, (folder / "A.MD").string());
  EXPECT_TRUE(load_workspace_automations((root.path() / "none").string()).empty());
}

TEST(AutomationDefinitions, FrontMatterNeedsBothDelimiters) {
  // Blanks after the opening delimiter are fine, but it must be the very first line: a blank line
  // or byte order mark before it means no front matter.
  EXPECT_TRUE(split_front_matter("---   \na: b\n---\nbody"));
  EXPECT_FALSE(split_front_matter("\n---\na: b\n---\nbody"));
  EXPECT_FALSE(split_front_matter("---\na: b\nbody"));
  EXPECT_FALSE(split_front_matter("\xEF\xBB\xBF---\na: b\n---\n"));
  const auto split = split_front_matter("---\r\na: b\r\n---\r\nline 1\r\nline 2");
  ASSERT_TRUE(split);
  // The newline before the closing delimiter is dropped but its carriage return stays, so code
  // that reads the values has to cope with it.
  EXPECT_EQ(split->first, "a: b\r");
  EXPECT_EQ(split->second, "line 1\r\nline 2");
}

TEST(AutomationDefinitions, BareFileUsesItsNameAndIsNotRunnable) {
  const auto d = parsed("---\n---\nSay hello", "Daily Standup.md");
  EXPECT_EQ(d.slug, "daily-standup");
  // Without a name key the name falls back to the slug, not to the raw file stem.
  EXPECT_EQ(d.name, "daily-standup");
  EXPECT_EQ(d.schedule, "");
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.prompt, "Say hello");
  // Enabled and with a prompt, yet not runnable, because there is no schedule.
  EXPECT_FALSE(is_automation_runnable(d));
}

TEST(AutomationDefinitions, ReadsValuesCommentsAndQuotes) {
  const auto d = parsed(
      "---\n# a comment\nSchedule: daily at 09:00 # morning\nname: 'Stand up'\n"
      "preset: \"fast #1\"\nbudget: +45\nno colon here\n---\n\n  Report.  \n");
  EXPECT_EQ(d.schedule, "daily at 09:00");
  EXPECT_TRUE(d.parsed_schedule);
  EXPECT_EQ(d.name, "Stand up");
  // Cutting at # leaves "fast with an opening quote and no partner, so the quote isn't stripped.
  EXPECT_EQ(d.preset, "\"fast");  // the comment cut comes before the quotes
  EXPECT_EQ(d.budget_minutes, 45);
  EXPECT_EQ(d.prompt, "Report.");
  EXPECT_TRUE(is_automation_runnable(d));
  // "schedule" wins over "trigger" even when empty.
  EXPECT_EQ(parsed("---\ntrigger: every 5m\nschedule:\n---\nx").schedule, "");
  EXPECT_EQ(parsed("---\ntrigger: every 5m\n---\nx").schedule, "every 5m");
}

TEST(AutomationDefinitions, EnabledAndBudgetValues) {
  // The value is compared whole and without regard to case, so nope doesn't count as no, and an
  // empty value leaves the automation enabled.
  const std::pair<const char*, bool> enabled[] = {{"FALSE", false}, {"Off", false}, {"0", false},
                                                  {"no", false},    {"nope", true}, {"", true},
                                                  {"true", true}};
  for (const auto& [value, expected] : enabled) {
    EXPECT_EQ(parsed("---\nenabled: " + std::string(value) + "\n---\nx").enabled, expected)
        << value;
  }
  // The whole value must be an integer that fits 64 bits. A unit, a fraction or twenty nines gives
  // no budget, while -5 is kept as it is.
  const std::pair<const char*, std::optional<std::int64_t>> budgets[] = {
      {"45", 45},
      {"+45", 45},
      {"-5", -5},
      {"45m", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [value, expected] : budgets) {
    EXPECT_EQ(parsed("---\nbudget: " + std::string(value) + "\n---\nx").budget_minutes, expected)
        << value;
  }
}

TEST(AutomationDefinitions, SlugsFromFileStems) {
  // Runs of other characters become one dash, and dashes at the ends are dropped. Non-ASCII
  // letters count as such characters, so a stem made of them gives an empty slug. The third
  // literal is split because \x would otherwise take the following b and e as hex digits.
  const std::pair<const char*, const char*> cases[] = {
      {"Daily Standup", "daily-standup"},
      {"Weekly  Report!!", "weekly-report"},
      {"\xC3\x9C"
       "bersicht",
       "bersicht"},
      {"\xC3\x9C\xC3\x9C", ""},
      {"--a--b--", "a-b"},
      {"a.b", "a-b"},
  };
  for (const auto& [stem, slug] : cases) EXPECT_EQ(automation_slug(stem), slug) << stem;
  // Slugs are cut to 64 characters.
  EXPECT_EQ(automation_slug(std::string(70, 'x')), std::string(64, 'x'));
  // An empty slug can't identify an automation, so the file is refused although its text would
  // parse.
  EXPECT_FALSE(parse_automation_file("---\n---\nx", "/w/\xC3\x9C.md"));
}

TEST(AutomationDefinitions, RegisteringARootAddsOrRefreshesOneEntry) {
  std::vector<RegisteredWorkspace> list;
  register_workspace_root(list, "/work/app/", "local", at("2025-03-04T09:15:00.123456Z"));
  // The trailing slash is dropped before comparing, so this call updates the first entry's id and
  // time in place. Five calls therefore leave four entries. Case matters, which makes /Work/app a
  // separate root.
  register_workspace_root(list, "/work/app", "w1", at("2025-03-04T10:00:00Z"));
  register_workspace_root(list, "/Work/app", "w2", at("2025-03-04T10:00:00Z"));
  // A backslash is part of a file name here, and "/" stays the root folder.
  register_workspace_root(list, "C:\\work\\", "w3", at("2025-03-04T10:00:00Z"));
  register_workspace_root(list, "///", "w4", at("2025-03-04T10:00:00Z"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (RegisteredWorkspace{"/work/app", "w1", "2025-03-04T10:00:00.000Z"}));
  EXPECT_EQ(list[1].root, "/Work/app");
  EXPECT_EQ(list[2].root, "C:\\work\\");
  EXPECT_EQ(list[3].root, "/");
}

}  // namespace
}  // namespace zelk::automations
