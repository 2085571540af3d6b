// The silent reviewer in a whole turn through the built program: a write reviewed by the
// reviewer model after its batch, the model told to fix what the review found, and the
// checklist left when the turn then claims it is done without any test run.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

TEST(ReviewerE2E, AWriteIsReviewedAndTheClaimOfDoneGetsItsChecklist) {
  TempFolder tmp;
  const fs::path base = fs::canonical(tmp.path());
  const fs::path proj = base / "proj";
  fs::create_directories(proj);
  HostOptions options = host_options();
  options.env = {{"OPENAI_API_KEY", "sk-e2e"}};
  HostProcess host(options);
  expect_ok(host, "workspace_create", {{"name", "Proj"}, {"projectPath", proj.string()}});

  FakeProvider provider;
  const std::string target = (proj / "notes.txt").string();
  provider.push(
      calls_reply({{"call-1", "zelk_write_file", {{"path", target}, {"content", "retry=3\n"}}}}));
  provider.push(
      completion_reply("DISPOSITION: recompute\nNOTES:\n- notes.txt lacks a newline check"));
  provider.push(text_reply("Done."));

  const Json result = expect_ok(host, "agent_chat_send",
                                {{"message", "add a retry setting to notes.txt"},
                                 {"conversation_id", "rv"},
                                 {"request_id", "rv-1"},
                                 {"base_url", provider.base_url()},
                                 {"workspace_root", proj.string()},
                                 {"mode", "Agent"},
                                 {"auto_handle_tools", true}});
  EXPECT_EQ(read_file_bytes(target), "retry=3\n");
  ASSERT_EQ(provider.request_count(), 3u);

  // The reviewer model got the pack, with the rule finding of a write without a read.
  const Json review_request = Json::parse(provider.requests()[1].body);
  EXPECT_EQ(review_request["stream"], false);
  const std::string pack = review_request["messages"][1]["content"];
  EXPECT_TRUE(pack.starts_with("## REVIEW_PACK (silent mid-cycle \u00b7 firstMutationBatch"))
      << pack;
  EXPECT_NE(pack.find("### Paths\n- " + target + "\n"), std::string::npos) << pack;
  EXPECT_NE(pack.find("- Mutated without a prior successful read/list this turn"),
            std::string::npos)
      << pack;

  // The next round carried the seam message and the note to fix the findings.
  const Json next = Json::parse(provider.requests()[2].body);
  std::vector<std::string> system_texts;
  for (const auto& m : next["messages"]) {
    if (m["role"] == "system") system_texts.push_back(m["content"]);
  }
  ASSERT_GE(system_texts.size(), 2u);
  EXPECT_TRUE(system_texts[system_texts.size() - 2].starts_with(
      "[host silent review \u00b7 firstMutationBatch \u00b7 sidechain]\n## REVIEW_PACK"));
  EXPECT_TRUE(system_texts.back().starts_with(
      "Host mid-cycle review (silent \u00b7 firstMutationBatch): disposition=recompute.\n"))
      << system_texts.back();
  EXPECT_NE(system_texts.back().find("\n- notes.txt lacks a newline check"), std::string::npos);

  // Two reviews: after the batch, and at the claim of done with no test run.
  std::vector<Json> seams;
  for (const auto& e : host.events()) {
    if (e["event"] == "agent-reviewer-seam") seams.push_back(e["payload"]);
  }
  ASSERT_EQ(seams.size(), 2u);
  for (const auto& seam : seams) {
    EXPECT_EQ(seam["conversation_id"], "rv");
    EXPECT_EQ(seam["request_id"], "rv-1");
  }
  EXPECT_EQ(seams[0]["event"]["seam"], "firstMutationBatch");
  EXPECT_EQ(seams[0]["event"]["disposition"], "recompute");
  EXPECT_EQ(seams[0]["event"]["sidechain"], "main model=gpt-4o-mini");
  EXPECT_EQ(seams[1]["event"],
            (Json{{"seam", "claimCompleteChecklist"},
                  {"grade", "high"},
                  {"level", "l0Rules"},
                  {"disposition", "recompute"},
                  {"rules_only", true},
                  {"notes", {"NO verify evidence before claim-complete"}},
                  {"reason", "claim-complete checklist before user-visible done"}}));

  ASSERT_EQ(result["reviewer_seams"].size(), 2u);
  EXPECT_EQ(result["reviewer_seams"][0], seams[0]["event"]);
  EXPECT_EQ(result["reviewer_seams"][1], seams[1]["event"]);
  EXPECT_EQ(result["reviewer_recompute"], true);
  EXPECT_EQ(result["reply"], "Done.");

  // The checklist stays in the conversation.
  const Json view = expect_ok(host, "agent_chat_get", {{"conversation_id", "rv"}});
  bool checklist = false;
  for (const auto& m : view["messages"]) {
    const std::string content = m.value("content", "");
    if (m["role"] == "system" &&
        content ==
            "Host claim-complete checklist (silent):\n"
            "1) Confirm every claimed path was actually mutated: " +
                target +
                "\n2) Verify evidence present: NO \u2014 run tests or browser snapshot "
                "before claiming done\n"
                "3) No empty TODO shells or fake completion claims.") {
      checklist = true;
    }
  }
  EXPECT_TRUE(checklist) << view["messages"].dump();
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing
