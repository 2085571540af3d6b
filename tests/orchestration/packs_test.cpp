// The pack catalogue: built-in packs first, workspace packs after them and never in their
// place, lookups by trimmed id in any ASCII case, and the strict pack reader.
#include "orchestration/packs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::orchestration::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelk::testing::write_file_bytes;

// Only the four fields a job needs, with every optional one left to its default.
const char* kMinimalJob = R"({"phase":"P","label":"l","subagent":"Explore","prompt":"go"})";

// `extra` is spliced in after the jobs array, so it must be empty or begin with a comma. For
// example `,"phases":["P"]` adds one more top-level field.
std::string pack_text(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","title":"T","subtitle":"S","jobs":[)" + kMinimalJob + "]" +
         extra + "}";
}

std::vector<std::string> ids_of(const std::vector<OrchTemplate>& packs) {
  std::vector<std::string> ids;
  for (const auto& pack : packs) ids.push_back(pack.id);
  return ids;
}

class PackCatalogue : public ::testing::Test {
 protected:
  // The file name is part of what is tested, since it helps decide whether the pack is read at
  // all.
  void pack_file(const std::string& name, const std::string& text) {
    write_file_bytes(folder.path() / ".zelk" / "workflows" / name, text);
  }
  std::vector<OrchTemplate> custom() { return load_custom_workflow_templates(folder.path()); }
  // The folder is read again on each call and the id is compared exactly, without the trimming and
  // case folding of the public lookup.
  std::optional<OrchTemplate> custom_pack(const std::string& id) {
    for (auto& pack : custom()) {
      if (pack.id == id) return pack;
    }
    return std::nullopt;
  }
  zelk::testing::TempFolder folder;
};

TEST_F(PackCatalogue, BuiltInPacksComeFirstAndCannotBeShadowed) {
  const std::vector<std::string> builtin = {"pr-review", "deep-research", "codebase-audit",
                                            "security-quick"};
  EXPECT_EQ(ids_of(list_orchestration_templates(std::nullopt)), builtin);
  // The folder holds no packs yet, so naming it changes nothing.
  EXPECT_EQ(ids_of(list_orchestration_templates(folder.path())), builtin);

  // The id differs from the built-in one only in case, which is enough to count as the same pack.
  pack_file("shadow.json", pack_text("PR-REVIEW"));
  pack_file("team.json", pack_text("team"));
  auto catalogue = list_orchestration_templates(folder.path());
  // Four built-in packs plus "team" make five, so the shadowing pack was left out.
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_EQ(catalogue[4].id, "team");
  EXPECT_EQ(catalogue[4].source, "workspace");
  EXPECT_EQ(find_orchestration_template("pr-review", folder.path())->source, "built_in");
  EXPECT_EQ(find_orchestration_template(" Deep-Research ", std::nullopt)->id, "deep-research");
  // A workspace pack is found only when its workspace is given.
  EXPECT_FALSE(find_orchestration_template("team", std::nullopt));
  EXPECT_TRUE(find_orchestration_template("TEAM", folder.path()));
}

TEST_F(PackCatalogue, FileNamesIdsAndEncodingDecideWhatIsRead) {
  // A file named exactly `example.json` is read, while a name ending in `.example.json` is passed
  // over.
  pack_file("example.json", pack_text("read"));
  pack_file("team.example.json", pack_text("example"));
  // The extension is matched in lower case only.
  pack_file("upper.JSON", pack_text("upper"));
  // A byte order mark ahead of the JSON makes the file unreadable to the loader.
  pack_file("bom.json", "\xEF\xBB\xBF" + pack_text("bom"));
  // A lone 0xE9 byte is not valid UTF-8, so the whole pack is dropped.
  pack_file("latin1.json", pack_text("bad\xE9"));
  // An id made only of spaces counts as empty and the pack is dropped, while " spaced " below
  // keeps its spaces.
  pack_file("blank.json", pack_text("   "));
  pack_file("spaced.json", pack_text(" spaced "));
  // A folder with a matching name must not be taken for a pack or stop the others from loading.
  fs::create_directories(folder.path() / ".zelk" / "workflows" / "dir.json");
  auto ids = ids_of(custom());
  // Sorted so that the check does not depend on the order in which the folder is listed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{" spaced ", "read"}));
  // Listed, but an id with spaces around it is never found.
  EXPECT_FALSE(find_orchestration_template("spaced", folder.path()));
}

TEST_F(PackCatalogue, WorkspaceBudgetsAreClampedAndBrokenPacksSkipped) {
  // The unknown key `extra` is tolerated, and the `source` claimed by the file is replaced with
  // "workspace".
  pack_file("defaults.json", pack_text("defaults", R"(,"source":"built_in","extra":{"a":[1]})"));
  // Both spellings of the limits are accepted, even mixed in one pack. Zero is raised to 1 for
  // each.
  pack_file("zeros.json", pack_text("zeros", R"(,"default_budget":0,"maxConcurrent":0)"));
  // Values above the range are lowered: a budget of 100 becomes 32 and a concurrency of 20 becomes
  // 8.
  pack_file("large.json", pack_text("large", R"(,"defaultBudget":100,"max_concurrent":20)"));
  // An empty jobs list still loads, but the `nojobs` pack below, which lacks the key, does not.
  pack_file("empty.json", R"({"id":"empty","title":"T","subtitle":"S","jobs":[]})");
  // Clamping applies only to values that parse as unsigned integers. A negative or fractional
  // budget, one field given under both spellings, or a null list rejects the whole pack.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"negative", R"(,"default_budget":-1)"},
      {"fraction", R"(,"default_budget":8.5)"},
      {"both-names", R"(,"default_budget":1,"defaultBudget":2)"},
      {"null-phases", R"(,"phases":null)"},
  };
  for (const auto& [id, extra] : broken) pack_file(id + ".json", pack_text(id, extra));
  pack_file("nojobs.json", R"({"id":"nojobs","title":"T","subtitle":"S"})");
  // Both spellings of one job field clash even though the two lists are equal and empty.
  pack_file("dupdeps.json",
            R"({"id":"dupdeps","title":"T","subtitle":"S","jobs":[{"phase":"P","label":"l",)"
            R"("subagent":"s","prompt":"p","depends_on":[],"dependsOn":[]}]})");
  pack_file("camel.json",
            R"({"id":"camel","title":"T","subtitle":"S","jobs":[{"phase":"P","label":"l",)"
            R"("subagent":"s","prompt":"p","dependsOn":["x"],"verifyCwd":"sub","verify":"make"}]})");

  auto ids = ids_of(custom());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"camel", "defaults", "empty", "large", "zeros"}));
  auto defaults = custom_pack("defaults");
  // With no limits in the file the pack gets a budget of 8 and a concurrency of 2.
  EXPECT_EQ(defaults->default_budget, 8u);
  EXPECT_EQ(defaults->max_concurrent, 2u);
  EXPECT_EQ(defaults->source, "workspace");
  EXPECT_EQ(custom_pack("zeros")->default_budget, 1u);
  EXPECT_EQ(custom_pack("zeros")->max_concurrent, 1u);
  EXPECT_EQ(custom_pack("large")->default_budget, 32u);
  EXPECT_EQ(custom_pack("large")->max_concurrent, 8u);
  // The pack is kept in a variable because `camel` refers into it and would dangle if taken from a
  // temporary.
  const auto camel_pack = custom_pack("camel");
  ASSERT_TRUE(camel_pack);
  const OrchJobDraft& camel = camel_pack->jobs[0];
  EXPECT_EQ(camel.depends_on, std::vector<std::string>{"x"});
  EXPECT_EQ(camel.verify, "make");
  // `dependsOn` is a known spelling but `verifyCwd` is not, so it is passed over like any unknown
  // key.
  EXPECT_FALSE(camel.verify_cwd);
}

TEST_F(PackCatalogue, TwoPacksWithOneIdAreBothListed) {
  pack_file("a.json", pack_text("same"));
  pack_file("b.json", pack_text("same", R"(,"phases":["P"])"));
  auto catalogue = list_orchestration_templates(folder.path());
  // Four built-in packs and both files: only a clash with a built-in id removes a pack.
  EXPECT_EQ(catalogue.size(), 6u);
}

TEST(PackReader, ArrayFormsAndTrailingText) {
  // In the array form fields go by position: the budget comes fourth, and phases and jobs come
  // last. Each job is an array too, with its prompt in fourth place.
  auto array = parse_workflow_pack(R"(["id","T","S",3,1,["P"],[["P","l","s","p"]]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->default_budget, 3u);
  EXPECT_EQ(array->jobs[0].prompt, "p");
  // The reader alone leaves the source at its default; loading from a workspace is what changes
  // it.
  EXPECT_EQ(array->source, "built_in");
  // No element may be left out: this one lacks the jobs list, and the next has a job without its
  // prompt.
  EXPECT_FALSE(parse_workflow_pack(R"(["id","T","S",3,1,["P"]])"));
  EXPECT_FALSE(parse_workflow_pack(R"(["id","T","S",3,1,[],[["P","l","s"]]])"));
  // White space may follow the pack, but any other text makes the reader refuse it.
  EXPECT_TRUE(parse_workflow_pack(pack_text("x") + " \n"));
  EXPECT_FALSE(parse_workflow_pack(pack_text("x") + " x"));
}

TEST(BuiltinPacks, WrittenWithNullAcceptanceAndEmptyChains) {
  const auto packs = builtin_orchestration_templates();
  for (const auto& pack : packs) {
    // Being const matters: `operator[]` on a non-const object would add a missing key as null, and
    // the null checks below would then pass without the key having been written.
    const Json written = write_orch_template(pack);
    EXPECT_EQ(written["source"], "built_in");
    EXPECT_EQ(written["chain_next"], Json::array());
    for (const auto& job : written["jobs"]) {
      EXPECT_EQ(job["verify"], nullptr);
      EXPECT_EQ(job["verify_cwd"], nullptr);
    }
    // Built-in packs must already lie inside the limits that workspace packs are clamped to.
    EXPECT_GE(pack.default_budget, 1u);
    EXPECT_LE(pack.max_concurrent, 8u);
  }
  // Packs are addressed by position here, so changing the order of the catalogue breaks these
  // checks.
  EXPECT_EQ(packs[3].subtitle, "Parallel secrets + auth skim, then report");
  // The placeholder stays in the stored prompt and is filled in only when a run is created.
  EXPECT_EQ(packs[1].jobs[3].prompt,
            "Topic: {{target}}\nSynthesize a structured research brief with sources checklist "
            "and trade-offs from the journal.");
}

TEST(HelpText, FifteenLines) {
  const std::string help = orchestration_help_text();
  // Fourteen newlines separate fifteen lines, so the text has no newline at its end.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 14);
  EXPECT_TRUE(help.starts_with("**Multi-agent orchestration** ("));
  EXPECT_NE(help.find("\n- `/workflows` \u2014 catalog + recent runs\n"), std::string::npos);
  EXPECT_TRUE(help.ends_with(
      "Win: each ready wave runs jobs in **parallel** (isolated conversation_id; max 4; "
      "auto-handle tools)."));
}

}  // namespace
}  // namespace zelk::orchestration::testing
