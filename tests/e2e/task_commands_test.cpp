// The task commands through the built program, against real repositories. Until tasks can be
// made on the wire, a test writes them into the store file of a stopped host with the host's
// own statement, and starts the host again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/zelk_db.h"
#include "store/store.h"
#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/temp_folder.h"
#include "tasks/agent_tasks.h"
#include "tasks/registry.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;
using tasks::AgentTask;

// Turns `n` seconds after midnight into a timestamp, for instance 3725 into 01:02:05. The zero
// padding makes text order the same as time order, and `n` has to stay below 86400 for the hour to
// be valid.
std::string time_at(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-03-01T%02d:%02d:%02d+00:00", n / 3600, n / 60 % 60,
                n % 60);
  return text;
}

class TaskE2E : public HostRestartTest {
 protected:
  // Writes the rows while no host runs, then starts one over them.
  void plant(const std::vector<tasks::AgentTaskRow>& rows) {
    if (host_) stop();
    host_.reset();
    {
      fs::create_directories(host_data_dir());
      fs::permissions(host_data_dir(), fs::perms::owner_all);
      // The connection lock and then the store go out of scope with this block, before `start`
      // runs, so the host opens the file after the test has let go of it. A failed ASSERT here
      // leaves `plant` before the start but does not end the calling test.
      auto store = store::open_store(host_data_dir());
      ASSERT_TRUE(store) << store.error().to_string();
      auto conn = store::lock_store_connection(**store);
      for (const auto& row : rows) ASSERT_TRUE(tasks::upsert_agent_task(*conn, row));
    }
    start();
  }
  // The columns and the body come from the same task. Tests that need a bad body change it on the
  // finished row, so the columns stay good.
  static tasks::AgentTaskRow row_of(const AgentTask& task) {
    return {task.id,         task.title,     task.primary_root, tasks::write_agent_task(task),
            task.created_at, task.updated_at};
  }
  // The list is ordered by `updated_at`, newest first, so a task with a larger `n` comes earlier.
  static AgentTask task_at(const fs::path& root, int n) {
    AgentTask task = tasks::new_agent_task("task " + std::to_string(n), root.string());
    task.updated_at = time_at(n);
    return task;
  }
  std::string git(const std::vector<std::string>& args) { return git_in(repo_.work(), args); }
  std::vector<std::string> checkpoint_ids(const std::string& task_id) {
    return ok("task_get", {{"task_id", task_id}})["checkpoint_ids"];
  }

  // Declared ahead of `repo_`, which is built inside this folder: members are made in this order
  // and destroyed in reverse.
  TempFolder root_;
  GitFixture repo_{root_.path()};
};

TEST_F(TaskE2E, TheListSkipsUnreadableBodiesAndReadsTheArrayForm) {
  AgentTask older = task_at(repo_.work(), 1);
  AgentTask newer = task_at(repo_.work(), 5);
  const Json object = tasks::write_agent_task(newer);
  // The array form has no keys, so a field is known by its place alone. The fifteen names below
  // have to keep this order, and each must exist in the written object, because a const lookup of
  // a missing key is not allowed.
  Json array = Json::array();
  for (const char* key :
       {"id", "title", "goal", "primary_root", "environment", "permission_mode", "status",
        "isolation_disabled", "worktree_path", "worktree_branch", "conversation_id",
        "checkpoint_ids", "last_checkpoint_sha", "created_at", "updated_at"}) {
    array.push_back(object[key]);
  }
  tasks::AgentTaskRow array_row = row_of(newer);
  array_row.body = array;
  tasks::AgentTaskRow no_created = row_of(task_at(repo_.work(), 2));
  no_created.body.erase("created_at");
  tasks::AgentTaskRow capital = row_of(task_at(repo_.work(), 3));
  // A stored status must be spelled exactly: this one makes the body unreadable, though
  // `task_update` takes "Done" and answers `completed`.
  capital.body["status"] = "Completed";
  tasks::AgentTaskRow not_json = row_of(task_at(repo_.work(), 4));
  plant({row_of(older), array_row, no_created, capital, not_json});
  // A row's body is a Json value, so text that does not parse cannot go through `plant`. It is put
  // in by SQL while the host is stopped.
  stop();
  {
    ZelkDb db(host_data_dir());
    db.run("UPDATE agent_tasks SET body = 'not json {' WHERE id = ?1", {not_json.id});
  }
  start();

  const Json listed = ok("task_list");
  // Of five rows two are readable: the one at second 5 comes first, then the one at second 1. The
  // array body is answered in the object form.
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0], object);
  EXPECT_EQ(listed[1]["id"], older.id);
  // An unreadable body is no task, also when asked for by id.
  EXPECT_EQ(error("task_get", {{"id", not_json.id}}), "task not found: " + not_json.id);
  EXPECT_EQ(error("task_get", {{"id", 7}}), "task_id required");
}

TEST_F(TaskE2E, TwoHundredTasksAreLoadedAndAnOlderOneIsFoundInTheStore) {
  std::vector<tasks::AgentTaskRow> rows;
  // 201 tasks, one more than the host loads. The newest 200 are `n` = 200 down to 1, which leaves
  // out `rows[0]`.
  for (int n = 0; n <= 200; ++n) rows.push_back(row_of(task_at(repo_.work(), n)));
  plant(rows);
  const Json listed = ok("task_list");
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed[0]["id"], rows[200].id);
  EXPECT_EQ(listed[199]["id"], rows[1].id);
  const std::string oldest = rows[0].id;
  // An update looks among the loaded tasks and not in the store, so it fails until `task_get` has
  // fetched this one; the order of these calls is the point of the test.
  EXPECT_EQ(error("task_update", {{"task_id", oldest}, {"title", "x"}}),
            "task not found: " + oldest);
  EXPECT_EQ(ok("task_get", {{"taskId", oldest}})["id"], oldest);
  EXPECT_EQ(ok("task_update", {{"task_id", oldest}, {"title", "x"}})["title"], "x");
  // The update renewed `updated_at`, which moves the task to the head of the list.
  EXPECT_EQ(ok("task_list")[0]["id"], oldest);
}

TEST_F(TaskE2E, AnUpdateChangesStatusAndIsolationAndOutlivesARestart) {
  AgentTask task = task_at(repo_.work(), 1);
  task.worktree_path = (repo_.work() / ".zelk" / "worktrees" / "task-a").string();
  task.worktree_branch = "zelk/task/a";
  task.environment = tasks::TaskEnvironment::Worktree;
  plant({row_of(task)});

  // When `input` is present it is read in place of the outer arguments: as a string it holds no
  // id, and as an object its own id wins over the outer one.
  EXPECT_EQ(error("task_update", {{"input", "task"}, {"task_id", task.id}}), "task_id required");
  const Json done =
      ok("task_update", {{"task_id", "ignored"}, {"input", {{"id", task.id}, {"status", "Done"}}}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(ok("task_update", {{"id", task.id}, {"status", 2}})["status"], "completed");
  // Turning isolation off changes the environment but keeps the worktree path, which lets the next
  // call turn it on again without a new worktree.
  const Json off = ok("task_update", {{"id", task.id}, {"isolation_disabled", true}});
  EXPECT_EQ(off["environment"], "primary");
  EXPECT_EQ(off["worktree_path"], *task.worktree_path);
  const Json on = ok("task_update", {{"id", task.id}, {"isolationDisabled", false}});
  EXPECT_EQ(on["environment"], "worktree");
  EXPECT_EQ(on["isolation_disabled"], false);
  ok("task_update", {{"id", task.id}, {"title", "renamed"}, {"isolation_disabled", true}});

  restart();
  const Json stored = ok("task_get", {{"id", task.id}});
  EXPECT_EQ(stored["title"], "renamed");
  EXPECT_EQ(stored["status"], "completed");
  EXPECT_EQ(stored["environment"], "primary");
  EXPECT_EQ(stored["worktree_path"], *task.worktree_path);
}

TEST_F(TaskE2E, CheckpointsAreRecordedOnTheTaskAndRestoredAfterARestart) {
  const AgentTask task = task_at(repo_.work(), 1);
  plant({row_of(task)});
  // A task's root is checked as a given one: it must lie in an open workspace.
  ok("workspace_create", {{"name", "p"}, {"projectPath", repo_.work().string()}});

  // With nothing to stash, HEAD itself serves as the checkpoint and the stash list stays empty.
  const Json clean = ok("task_checkpoint_create", {{"task_id", task.id}});
  EXPECT_EQ(clean["stash_sha"], repo_.head());
  EXPECT_EQ(clean["head_sha"], repo_.head());
  EXPECT_EQ(clean["label"], "zelk-checkpoint-clean");
  EXPECT_EQ(git({"stash", "list"}), "");

  repo_.write("README.md", "checkpointed\n");
  repo_.write("staged.txt", "staged\n");
  git({"add", "staged.txt"});
  const Json dirty = ok("task_checkpoint_create", {{"task_id", task.id}});
  const std::string id = dirty["id"];
  EXPECT_EQ(dirty["label"], "zelk-checkpoint:" + id);
  EXPECT_EQ(dirty["task_id"], task.id);
  EXPECT_EQ(git({"stash", "list", "--format=%gs"}), "zelk-checkpoint:" + id + "\n");
  EXPECT_EQ(repo_.read("README.md"), "checkpointed\n");
  // What the user staged before is still staged.
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "staged.txt\n");
  const Json recorded = ok("task_get", {{"id", task.id}});
  EXPECT_EQ(recorded["checkpoint_ids"], Json::array({clean["id"], id}));
  EXPECT_EQ(recorded["last_checkpoint_sha"], dirty["stash_sha"]);

  // A root outside every workspace is refused, and its repository is left as it was.
  TempFolder away_root;
  GitFixture away{away_root.path()};
  away.write("README.md", "away\n");
  EXPECT_EQ(error("task_checkpoint_create", {{"root", away.work().string()}, {"task_id", task.id}}),
            "path denied (not under workspace roots): " + fs::canonical(away.work()).string());
  EXPECT_EQ(git_in(away.work(), {"stash", "list"}), "");
  EXPECT_EQ(away.read("README.md"), "away\n");
  EXPECT_EQ(checkpoint_ids(task.id).size(), 2u);

  repo_.write("README.md", "edited\n");
  repo_.write("new.txt", "new\n");
  const Json restored = ok("task_checkpoint_restore", {{"checkpoint_id", id}});
  EXPECT_TRUE(restored.get<std::string>().starts_with("restored checkpoint " + id + " (tree "));
  EXPECT_EQ(repo_.read("README.md"), "checkpointed\n");
  // Restoring puts back what the checkpoint holds and does not delete a file made after it.
  EXPECT_EQ(repo_.read("new.txt"), "new\n");

  repo_.write("README.md", "edited again\n");
  restart();
  ok("workspace_create", {{"name", "p"}, {"projectPath", repo_.work().string()}});
  // The checkpoint id is not known to a restarted host, but the task's stored record still is, and
  // it leads to the same checkpoint: the answer names the id.
  EXPECT_EQ(error("task_checkpoint_restore", {{"checkpoint_id", id}}),
            "checkpoint not found: " + id);
  const Json by_task = ok("task_checkpoint_restore", {{"taskId", task.id}});
  EXPECT_TRUE(by_task.get<std::string>().starts_with("restored checkpoint " + id + " (tree "))
      << by_task;
  EXPECT_EQ(repo_.read("README.md"), "checkpointed\n");
}

TEST_F(TaskE2E, MutatingCallsOfABoundConversationTakeOneCheckpointABurst) {
  const AgentTask task = task_at(repo_.work(), 1);
  plant({row_of(task)});
  ok("workspace_create", {{"name", "p"}, {"projectPath", repo_.work().string()}});
  ok("task_bind_conversation", {{"task_id", task.id}, {"conversation_id", "conv"}});
  // Runs `calls` calls of one tool as a single batch. Writes go to out0.txt, out1.txt and so on,
  // reads to README.md. The batch names the conversation, not the task, so a checkpoint reaches
  // the task through the binding made above.
  auto batch = [&](const char* tool, int calls) {
    Json list = Json::array();
    for (int i = 0; i < calls; ++i) {
      Json args = std::string(tool) == "zelk_write_file"
                      ? Json{{"path", "out" + std::to_string(i) + ".txt"}, {"content", "x"}}
                      : Json{{"path", "README.md"}};
      list.push_back({{"tool_name", tool}, {"arguments", args}});
    }
    const Json ran = ok("agent_tool_handle_batch", {{"conversation_id", "conv"},
                                                    {"workspace_root", repo_.work().string()},
                                                    {"mode", "execute"},
                                                    {"calls", list}});
    EXPECT_EQ(ran["executed"].size(), static_cast<std::size_t>(calls)) << ran.dump();
  };

  // A read takes no checkpoint, three writes in one batch take one, and a write in the next batch
  // still belongs to the same burst. Clearing the burst makes the following write take a second
  // one.
  batch("zelk_read_file", 1);
  EXPECT_TRUE(checkpoint_ids(task.id).empty());
  batch("zelk_write_file", 3);
  EXPECT_EQ(checkpoint_ids(task.id).size(), 1u);
  // Before the first write the tree was clean: the checkpoint is HEAD itself.
  EXPECT_EQ(ok("task_get", {{"id", task.id}})["last_checkpoint_sha"], repo_.head());
  batch("zelk_write_file", 1);
  EXPECT_EQ(checkpoint_ids(task.id).size(), 1u);
  EXPECT_EQ(ok("task_checkpoint_clear_burst", {{"conversation_id", "conv"}}), nullptr);
  batch("zelk_write_file", 1);
  EXPECT_EQ(checkpoint_ids(task.id).size(), 2u);
  // Two checkpoints but one entry: the first was HEAD, while the second found the files of the
  // earlier writes in the tree and had to stash.
  EXPECT_EQ(git({"stash", "list", "--format=%gs"}), "pre-mutation\n");

  // After a restart the first write, before any task command, still lands on the task.
  restart();
  ok("workspace_create", {{"name", "p"}, {"projectPath", repo_.work().string()}});
  // No burst was cleared after the last write, so the third checkpoint shows that a burst does not
  // outlast the host.
  batch("zelk_write_file", 1);
  EXPECT_EQ(checkpoint_ids(task.id).size(), 3u);
}

TEST_F(TaskE2E, EvidenceReportsTheTreeGhAndRecentToolEvents) {
  AgentTask task = task_at(repo_.work(), 1);
  task.conversation_id = "conv";
  AgentTask gone = task_at(repo_.work(), 2);
  gone.environment = tasks::TaskEnvironment::Worktree;
  gone.worktree_path = (root_.path() / "deleted-worktree").string();
  gone.worktree_branch = "zelk/task/gone";
  plant({row_of(task), row_of(gone)});
  // The workspace covers the parent folder, so the repository and the deleted worktree's path both
  // lie inside it.
  ok("workspace_create", {{"name", "p"}, {"projectPath", root_.path().string()}});

  EXPECT_EQ(error("task_evidence", Json::object()), "task_id required");
  EXPECT_EQ(error("task_evidence", {{"task_id", "nope"}}), "task not found: nope");
  const Json clean = ok("task_evidence", {{"task_id", task.id}});
  EXPECT_EQ(clean["git_status_summary"], "clean");
  EXPECT_EQ(clean["git_clean"], true);
  EXPECT_EQ(clean["branch"], "main");
  EXPECT_EQ(clean["diff_stat"], nullptr);
  EXPECT_EQ(clean["notes"], Json::array());
  EXPECT_EQ(clean["isolation"], false);
  EXPECT_EQ(clean["root"], repo_.work().string());
  EXPECT_EQ(clean["gh"],
            Json({{"authenticated", false}, {"available", false}, {"detail", "gh not found"}}));
  EXPECT_EQ(clean["recent_tool_events"], Json::array());
  EXPECT_EQ(clean.size(), 14u);

  repo_.write("README.md", "changed\n");
  repo_.write("a.txt", "a\n");
  repo_.write("b.txt", "b\n");
  const Json dirty = ok("task_evidence", {{"taskId", task.id}});
  EXPECT_EQ(dirty["git_status_summary"], "3 changed path(s)");
  EXPECT_EQ(dirty["git_clean"], false);
  EXPECT_TRUE(dirty["diff_stat"].get<std::string>().find("README.md") != std::string::npos);

  const Json missing = ok("task_evidence", {{"task_id", gone.id}});
  EXPECT_EQ(missing["git_status_summary"], "n/a");
  EXPECT_EQ(missing["branch"], "zelk/task/gone");
  EXPECT_EQ(missing["root"], *gone.worktree_path);
  EXPECT_EQ(missing["isolation"], true);
  ASSERT_EQ(missing["notes"].size(), 1u);
  // A folder that is gone is no fence's refusal: git cannot start there.
  EXPECT_EQ(missing["notes"][0], "git missing: No such file or directory") << missing["notes"];

  // Nothing in the host writes tool events yet: the test writes them, and a signed-out gh
  // stands first on PATH.
  stop();
  {
    ZelkDb db(host_data_dir());
    // Fourteen events against the twelve the report gives, so tools 13 down to 2 remain, newest
    // first. Odd numbers are stored as successes and read `ok`, even ones `err`. Each summary has
    // 100 characters of one letter, cut to 80 in the report; number 13 gives 'n'.
    for (int i = 0; i < 14; ++i) {
      db.run(
          "INSERT INTO agent_tool_events (id, conversation_id, tool_name, success, summary, "
          "created_at) VALUES (?1, 'conv', ?2, ?3, ?4, ?5)",
          {"e" + std::to_string(i), "tool" + std::to_string(i), i % 2 ? "1" : "0",
           std::string(100, 'a' + i), time_at(i)});
    }
  }
  FakePrograms fakes(root_.path() / "bin");
  fakes.add({.name = "gh", .err = "You are not logged into any GitHub hosts.\n", .exit_code = 1});
  HostOptions options = host_options();
  options.env = {{"PATH", fakes.path_env()}};
  start(options);
  const Json later = ok("task_evidence", {{"task_id", task.id}});
  // gh is now found, hence available; its exit code 1 means not signed in, and its error output is
  // passed on with the line end.
  EXPECT_EQ(later["gh"], Json({{"authenticated", false},
                               {"available", true},
                               {"detail", "You are not logged into any GitHub hosts.\n"}}));
  const Json events = later["recent_tool_events"];
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events[0], "ok tool13 " + std::string(80, 'a' + 13));
  EXPECT_EQ(events[1], "err tool12 " + std::string(80, 'a' + 12));
}

}  // namespace
}  // namespace zelk::testing
