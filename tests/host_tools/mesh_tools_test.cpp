// The agents' mesh tools once a mesh is attached: requests forwarded to the mesh, and the
// peer-terminal tools over real shells found by their titles.
#include "host_tools/mesh_tools.h"

#include <gtest/gtest.h>

#include "core/terminal_status.h"
#include "host_tools/dispatcher.h"
#include "host_tools_fixture.h"
#include "mesh/host_state.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

class MeshToolsTest : public HostToolsTest {
 protected:
  void SetUp() override { *state_->mesh.lock() = mesh_; }
  void title(const core::testing::MadeTerminal& t, std::string title) {
    ASSERT_TRUE(
        core::change_terminal_state(core(), t.workspace, t.surface,
                                    [&](workspace::TerminalSurfaceState& s) { s.title = title; }));
  }
  json reply_json(std::string_view tool, json args = json::object()) {
    return json::parse(reply_text(tool, std::move(args)));
  }

  std::shared_ptr<mesh::MeshHostState> mesh_ = mesh::init_local_mesh();
};

TEST_F(MeshToolsTest, ForwardsRequestsToTheMesh) {
  EXPECT_EQ(reply_json("zelk_mesh_status")["nodes"], 3);
  EXPECT_EQ(reply_text("zelk_mesh_dispatch_task", {{"payload", "p"}}), "error: target required");
  EXPECT_EQ(
      reply_json("zelk_mesh_dispatch_task", {{"target", "reviewer"}, {"payload", "p"}})["accepted"],
      true);
  // The keys the tool's schema offers reach the mesh as its target and payload.
  const json by_schema = reply_json("zelk_mesh_dispatch_task",
                                    {{"peer", "builder"}, {"task", "t"}, {"context", "c"}});
  EXPECT_EQ(by_schema["accepted"], true);
  const json listed = reply_json("zelk_mesh_list_tasks");
  bool found = false;
  for (const auto& task : listed["tasks"]) {
    if (task["id"] == by_schema["task_id"]) {
      found = true;
      EXPECT_EQ(task["target"], "builder");
      EXPECT_EQ(task["payload_preview"], "t\n\nContext: c");
    }
  }
  EXPECT_TRUE(found) << listed.dump();
  EXPECT_EQ(reply_text("zelk_mesh_dispatch_task", {{"task", "t"}}), "error: target required");
  EXPECT_EQ(reply_json("zelk_mesh_dispatch_log").size(), 2u);
  EXPECT_FALSE(host_tool_outcome(call("zelk_mesh_loop_tick")).success);
  EXPECT_EQ(reply_text("zelk_mesh_loop_tick"),
            "error: Loop coordination error: loop is not active");
}

TEST_F(MeshToolsTest, PeerToolsFindTerminalsByTitle) {
  const auto builder = make_running();
  const auto planner = add_running(builder);
  title(builder, "builder shell");
  title(planner, "build");

  // Without a target and with two terminals there is no peer to write to.
  EXPECT_EQ(reply_json("zelk_mesh_dispatch", {{"message", "x"}})["error"], "no_mesh_peer_terminal");
  // "Builder" lies in "builder shell" and holds "build".
  const json sent = reply_json(
      "zelk_mesh_handoff", {{"peer", "Builder"}, {"message", 5}, {"text", "echo hand_$((2*3))\n"}});
  EXPECT_EQ(sent["mode"], "handoff");
  EXPECT_EQ(sent["targets"].size(), 2u);
  ASSERT_TRUE(wait_output(builder, "hand_6"));
  ASSERT_TRUE(wait_output(planner, "hand_6"));
  EXPECT_EQ(reply_text("zelk_mesh_dispatch", {{"message", "   "}, {"text", "words"}}),
            "error: message required");

  const json read = reply_json("zelk_mesh_read_peer", {{"target", "shell"}});
  ASSERT_EQ(read["peers"].size(), 1u);
  EXPECT_EQ(read["peers"][0]["surface"], builder.handle);
  EXPECT_NE(read["peers"][0]["output"].get<std::string>().find("hand_6"), std::string::npos);
  EXPECT_EQ(reply_json("zelk_mesh_read_peer", {{"target", "nobody"}})["peers"], json::array());

  // A mesh that was never attached answers every tool alike.
  state_->mesh.lock()->reset();
  EXPECT_EQ(reply_text("zelk_mesh_timeline"), "error: mesh runtime not wired in this process");
}

}  // namespace
}  // namespace zelk::host_tools::testing
