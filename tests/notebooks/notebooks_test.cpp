/*
 * Runs the notebook functions against a real SQLite store and checks the rows that come back, then
 * compares the built-in templates with fixed values. The fixture seeds three notes whose update
 * dates put them in the order b, c, a, and the list and search tests rely on that order. Each
 * database test gets its connection from lock_store_connection and passes it to the functions. The
 * search helper takes a connection of its own, so the test that uses it holds none.
 */
#include "notebooks/notebooks.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace zelk::notebooks {
namespace {

using store::testing::ok;
using store::testing::StoreTest;

NotebookRow notebook(std::string id, std::string title, std::string body, std::string updated_at) {
  NotebookRow row;
  row.id = std::move(id);
  row.title = std::move(title);
  row.body = std::move(body);
  row.tags_json = R"(["work"])";
  row.created_at = "2024-01-01T00:00:00Z";
  row.updated_at = std::move(updated_at);
  return row;
}

class NotebooksTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because it provides the store() used on the next line.
    StoreTest::SetUp();
    auto conn = store::lock_store_connection(store());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on half-seeded
    // data.
    ASSERT_TRUE(upsert_notebook(*conn, notebook("a", "Alpha plan", "first draft", "2024-01-01")));
    ASSERT_TRUE(upsert_notebook(*conn, notebook("b", "Beta", "50% done_ish", "2024-01-03")));
    NotebookRow c = notebook("c", "Gamma", "nothing", "2024-01-02");
    // The only place where "ab" occurs in the seeded notes, so a hit for it proves that the tags
    // are searched.
    c.tags_json = R"(["ABle"])";
    ASSERT_TRUE(upsert_notebook(*conn, c));
  }
  std::vector<std::string> search(std::string_view query, std::int64_t limit = 40) {
    auto conn = store::lock_store_connection(store());
    auto rows = search_notebooks(*conn, query, limit);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> out;
    // The check above does not stop the function, so a failed search must not be dereferenced
    // here.
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.id);
    }
    return out;
  }
};

TEST(NotebookTables, FirstOperationCreatesTheTableAndIndexes) {
  zelk::testing::TempFolder dir;
  auto store = store::open_store(dir.path());
  ASSERT_TRUE(store);
  auto conn = store::lock_store_connection(**store);
  // Nothing has been written yet, so this read has to create the table itself or it would fail.
  auto rows = list_notebooks(*conn, 40);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_TRUE(rows->empty());
  auto st = conn->prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
      "('notebooks', 'idx_notebooks_updated', 'idx_notebooks_title')");
  ASSERT_TRUE(st && st->step().value_or(false));
  // sqlite_master lists tables and indexes alike: one table and two indexes make 3.
  EXPECT_EQ(st->integer(0).value_or(0), 3);
}

TEST_F(NotebooksTest, UpsertKeepsCreationTimeAndTakesTheRest) {
  auto conn = store::lock_store_connection(store());
  NotebookRow changed = notebook("a", "Alpha v2", "second draft", "2024-01-09");
  // A different creation time on an existing id, which the upsert must ignore.
  changed.created_at = "2099-01-01";
  changed.template_key = "meeting";
  changed.workspace_id = "ws";
  ASSERT_TRUE(upsert_notebook(*conn, changed));

  auto got = get_notebook(*conn, "a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->title, "Alpha v2");
  EXPECT_EQ((*got)->body, "second draft");
  EXPECT_EQ((*got)->template_key, "meeting");
  EXPECT_EQ((*got)->workspace_id, "ws");
  EXPECT_EQ((*got)->tags_json, R"(["work"])");
  EXPECT_EQ((*got)->created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*got)->updated_at, "2024-01-09");

  // The new date puts a first, b follows, and the limit of 2 cuts off c.
  auto listed = list_notebooks(*conn, 2);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "a");
  EXPECT_EQ((*listed)[1].id, "b");

  EXPECT_EQ(delete_notebook(*conn, "a"), true);
  // Deleting a missing note is not an error; it reports false.
  EXPECT_EQ(delete_notebook(*conn, "a"), false);
  EXPECT_FALSE(ok(get_notebook(*conn, "a")).has_value());
}

TEST_F(NotebooksTest, SearchMatchesTitleBodyAndTags) {
  // In "5_%" the underscore stands for one character and the percent sign for any run, so it
  // matches "50% done_ish" although that exact text is in no note.
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"", {"b", "c", "a"}},           // blank query: every note, newest first
      {" \t\u3000", {"b", "c", "a"}},  // Unicode white space trims away
      {"  alpha  ", {"a"}},            // trimmed; ASCII case ignored
      {"ab", {"c"}},                   // found in the tags text
      {"%", {"b", "c", "a"}},          // a wildcard, not a literal
      {"5_%", {"b"}},
      {"' OR 1=1 --", {}},  // only ever a bound pattern
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(search(query), expected) << "query: " << query;
  }
  // The limit applies after sorting, so the newest note is the one kept.
  EXPECT_EQ(search("", 1), std::vector<std::string>{"b"});
}

TEST(NotebookTemplates, FourFixedTemplatesInOrder) {
  const auto& templates = notebook_template();
  const std::tuple<std::string_view, std::string_view, std::size_t> expected[] = {
      {"blank", "Blank note", 9},
      {"meeting", "Meeting notes", 84},
      {"standup", "Standup", 59},
      {"bug", "Bug report", 67},
  };
  // Must be fatal: the loop indexes expected by the size of templates, and a fifth entry would
  // read past its end.
  ASSERT_EQ(templates.size(), 4u);
  for (std::size_t i = 0; i < templates.size(); ++i) {
    EXPECT_EQ(templates[i].key, std::get<0>(expected[i]));
    EXPECT_EQ(templates[i].title, std::get<1>(expected[i]));
    EXPECT_EQ(templates[i].body.size(), std::get<2>(expected[i])) << templates[i].key;
  }
  EXPECT_EQ(templates[1].body.substr(0, 22), "# Meeting\n\n**Date:** \n");
}

}  // namespace
}  // namespace zelk::notebooks
