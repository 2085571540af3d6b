// The git_* commands through the built program, against real repositories with a bare
// origin, and the GitHub commands against a fake gh on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/temp_folder.h"
#include "text/utf8.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own repository and its own host process. The host is driven through ok() and
// error(), which add the project folder, while git() looks at the same work tree directly, so
// results can be checked by a second route.
class GitE2E : public ::testing::Test {
 protected:
  // The argument is taken by value, so the caller's object stays as it was. A null, the default in
  // ok() and error(), ends up as an object holding project_path alone, and a project_path already
  // present is overwritten. Tests about another folder therefore call expect_ok or expect_error
  // themselves.
  Json with_project(Json args) {
    if (args.is_null()) args = Json::object();
    args["project_path"] = repo_.work().string();
    return args;
  }
  Json ok(std::string_view cmd, const Json& args = nullptr) {
    return expect_ok(host_, cmd, with_project(args));
  }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    return expect_error(host_, cmd, with_project(args));
  }
  std::string git(const std::vector<std::string>& args) { return git_in(repo_.work(), args); }
  // Folds each row to "path:status", for instance "README.md:modified", in the order the host
  // gave. One comparison then checks names, states, count and order together.
  static std::vector<std::string> paths(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
      out.push_back(row["path"].get<std::string>() + ":" + row["status"].get<std::string>());
    return out;
  }

  // The order of these members matters. repo_ is built from root_.path(), so root_ has to come
  // first, and destruction runs backwards, so the host goes before the repository and its folder.
  TempFolder root_;
  GitFixture repo_{root_.path()};
  HostProcess host_{host_options()};
};

TEST_F(GitE2E, StatusOfCleanDirtyAndDetachedRepositories) {
  Json clean = ok("git_status");
  EXPECT_EQ(clean["branch"], "main");
  EXPECT_EQ(clean["clean"], true);
  // The temporary folder may lie behind a symbolic link and the answer holds the resolved path,
  // hence the canonical form on the expected side.
  EXPECT_EQ(clean["root"], fs::canonical(repo_.work()).string());
  EXPECT_EQ(clean["ahead"], 0);
  EXPECT_EQ(clean["behind"], 0);
  EXPECT_EQ(clean["diff_stat"], "");
  ASSERT_EQ(clean["commits"].size(), 3u);
  EXPECT_EQ(clean["commits"][0]["subject"], "third commit");
  EXPECT_EQ(clean["commits"][0]["author"], "Test User");
  EXPECT_EQ(clean["has_conflicts"], false);

  // Four unpushed commits on top of the three from the fixture make seven. That gives an ahead
  // count of 4 and shows that the commit list stops at 6.
  for (int i = 0; i < 4; ++i)
    repo_.commit_file("n" + std::to_string(i), "x\n", "local " + std::to_string(i));
  // One file for each list: a tracked file edited but not added, a new file added to the index,
  // and a new file left alone.
  repo_.write("README.md", "changed\n");
  repo_.write("src/new.txt", "new\n");
  git({"add", "src/new.txt"});
  repo_.write("loose.txt", "loose\n");
  Json dirty = ok("git_status");
  EXPECT_EQ(dirty["ahead"], 4);
  EXPECT_EQ(dirty["commits"].size(), 6u);
  EXPECT_EQ(dirty["clean"], false);
  EXPECT_EQ(paths(dirty["staged"]), std::vector<std::string>{"src/new.txt:added"});
  EXPECT_EQ(paths(dirty["unstaged"]), std::vector<std::string>{"README.md:modified"});
  EXPECT_EQ(paths(dirty["untracked"]), std::vector<std::string>{"loose.txt:untracked"});
  const std::string stat = dirty["diff_stat"];
  // By name alone README.md would sort before src/new.txt. The reverse order here shows that the
  // staged part of the text comes before the unstaged part.
  EXPECT_LT(stat.find("src/new.txt"), stat.find("README.md")) << stat;

  repo_.detach_head();
  // A detached head has two forms: git_status gives the word "HEAD" as the branch, while the probe
  // gives a null branch and sets detached.
  EXPECT_EQ(ok("git_status")["branch"], "HEAD");
  Json probe = ok("git_repo_probe");
  EXPECT_EQ(probe, Json({{"branch", nullptr},
                         {"detached", true},
                         {"has_conflicts", false},
                         {"has_submodules", false},
                         {"is_repo", true},
                         {"is_worktree", false}}));
}

TEST_F(GitE2E, OutsideARepositoryStatusFailsAndTheListsAreEmpty) {
  TempFolder plain;
  // Built by hand because with_project() would put the fixture's repository in place of this plain
  // folder.
  const Json args = {{"project_path", plain.path().string()}};
  EXPECT_TRUE(expect_error(host_, "git_status", args).starts_with("git failed: "));
  EXPECT_EQ(expect_ok(host_, "git_branch_list", args),
            Json({{"current", ""}, {"items", Json::array()}}));
  EXPECT_EQ(expect_ok(host_, "git_stash_list", args), Json::array());
  // The whole object is compared, so the missing "branch" key counts: outside a repository it is
  // absent, whereas a detached head has it with null.
  EXPECT_EQ(expect_ok(host_, "git_repo_probe", args), Json({{"detached", false},
                                                            {"has_conflicts", false},
                                                            {"has_submodules", false},
                                                            {"is_repo", false},
                                                            {"is_worktree", false}}));
  EXPECT_EQ(expect_ok(host_, "git_diff", args),
            Json({{"diff", ""}, {"path", ""}, {"staged", false}, {"truncated", false}}));
}

TEST_F(GitE2E, IndexOperationsAnswerTheFreshStatus) {
  repo_.write("README.md", "changed\n");
  repo_.write("scratch.txt", "temporary\n");
  // The checks read the answer of the index command itself, which has the same lists as
  // git_status, so no second call is needed to see the effect.
  Json staged = ok("git_stage_file", {{"path", "README.md"}});
  EXPECT_EQ(paths(staged["staged"]), std::vector<std::string>{"README.md:modified"});
  Json unstaged = ok("git_unstage_file", {{"path", "README.md"}});
  EXPECT_EQ(paths(unstaged["unstaged"]), std::vector<std::string>{"README.md:modified"});
  // The two entries are the edited README.md and the untracked scratch.txt, so staging everything
  // takes in new files as well.
  EXPECT_EQ(ok("git_stage_all")["staged"].size(), 2u);
  EXPECT_EQ(ok("git_unstage_all")["staged"].size(), 0u);

  // Discarding an untracked file deletes it from disk, while discarding the tracked README.md
  // below brings back its committed text.
  Json discarded = ok("git_discard_file", {{"path", "scratch.txt"}});
  EXPECT_FALSE(fs::exists(repo_.work() / "scratch.txt"));
  EXPECT_EQ(discarded["untracked"].size(), 0u);
  ok("git_discard_file", {{"path", "README.md"}});
  EXPECT_EQ(repo_.read("README.md"), "hello\n");
  EXPECT_EQ(ok("git_status")["clean"], true);

  // The path is Json rather than a string so that a case can carry a wrong type. A null stands for
  // leaving the key out altogether.
  struct Case {
    Json path;
    const char* text;
  };
  // A missing or non-string path is "required", blanks are "empty", and the rest is traversal.
  // "src/../README.md" would end inside the project and is refused all the same, because it has a
  // ".." part. The absolute path is refused for lying outside the project; one inside is accepted,
  // as the subfolder test shows.
  const Case cases[] = {{nullptr, "path required"},
                        {5, "path required"},
                        {"   ", "path cannot be empty"},
                        {"../x", "path traversal not allowed"},
                        {"src/../README.md", "path traversal not allowed"},
                        {"/etc/hosts", "path traversal not allowed"}};
  // The four commands must agree on every message, so all six cases run against each of them, 24
  // calls in total.
  for (const char* cmd :
       {"git_stage_file", "git_unstage_file", "git_discard_file", "git_resolve_conflict"}) {
    for (const auto& c : cases) {
      Json args = Json::object();
      if (!c.path.is_null()) args["path"] = c.path;
      EXPECT_EQ(error(cmd, args), c.text) << cmd << " " << c.path;
    }
  }
  // A path that starts with "-" is a path, not an option.
  repo_.write("-n", "dash\n");
  // Read as an option, -n would turn git add into a dry run and nothing would be staged. The row
  // in the answer shows the file itself went in.
  EXPECT_EQ(paths(ok("git_stage_file", {{"path", "-n"}})["staged"]),
            std::vector<std::string>{"-n:added"});
}

// A workspace opened on "src" of the repository. What lies outside it (an edit of the
// README and an untracked file at the top) is out of reach of every path: git's magic
// names a file of that name inside, never the top of the repository.
TEST_F(GitE2E, InAWorkspaceOnASubfolderAPathNeverReachesTheRestOfTheRepository) {
  const std::string src = (repo_.work() / "src").string();
  expect_ok(host_, "workspace_create", {{"name", "src"}, {"projectPath", src}});
  repo_.write("README.md", "outside edit\n");
  repo_.write("u.txt", "outside untracked\n");
  // Taken with real git at the top of the repository, after both outside edits, so it lists the
  // changed README.md and the untracked u.txt. Each call below has to leave this text exactly as
  // it is.
  const std::string before = git({"status", "--porcelain=v1"});
  const std::string outside_readme = (repo_.work() / "README.md").string();
  // Two ways of naming something above src: an absolute path, and git's own ":/" and ":(top)"
  // prefixes, which anchor a path at the top of the repository instead of the current folder.
  const struct {
    const char* cmd;
    std::string path;
  } cases[] = {
      {"git_discard_file", outside_readme},
      {"git_stage_file", outside_readme},
      {"git_discard_file", ":/u.txt"},
      {"git_discard_file", ":/README.md"},
      {"git_discard_file", ":(top)u.txt"},
      {"git_restore_file", ":/README.md"},
      {"git_restore_file", ":(top)README.md"},
      {"git_stage_file", ":/"},
      {"git_stage_file", ":(top)README.md"},
      {"git_unstage_file", ":/"},
      {"git_diff", ":/README.md"},
      {"git_diff_hunks", ":/README.md"},
  };
  for (const auto& c : cases) {
    // Uses call() rather than expect_ok because both a refusal and a success without effect are
    // acceptable; what counts is the state afterwards. Both folder keys are sent so that the same
    // arguments fit git_restore_file, which is given primary_root elsewhere, and the commands that
    // take project_path.
    Json answer =
        host_.call(c.cmd, {{"project_path", src}, {"primary_root", src}, {"path", c.path}});
    // Reading a diff changes nothing, so the status comparison could not notice text from outside
    // src. A diff that succeeds must therefore be empty.
    if (answer["ok"] == true && answer["result"].contains("diff")) {
      EXPECT_EQ(answer["result"]["diff"], "") << c.cmd << " " << c.path;
    }
    EXPECT_EQ(git({"status", "--porcelain=v1"}), before) << c.cmd << " " << c.path;
  }
  // The short status shows only that README.md is modified, and a different edit would look the
  // same. Comparing the contents closes that gap, for the untracked file too.
  EXPECT_EQ(repo_.read("README.md"), "outside edit\n");
  EXPECT_EQ(repo_.read("u.txt"), "outside untracked\n");

  // An absolute path inside the workspace names its file as the relative one does.
  repo_.write("src/inside.txt", "new\n");
  const Json staged =
      expect_ok(host_, "git_stage_file",
                {{"project_path", src}, {"path", (repo_.work() / "src/inside.txt").string()}});
  EXPECT_NE(git({"diff", "--cached", "--name-only"}).find("src/inside.txt"), std::string::npos)
      << staged.dump();
}

// Inside one folder a path is one file, as given: a pattern matches only a file of that
// very name, and blanks or a carriage return belong to the name.
TEST_F(GitE2E, APathNamesOneFileAsGiven) {
  expect_ok(host_, "workspace_create", {{"name", "r"}, {"projectPath", repo_.work().string()}});
  for (const char* name : {"*", "x", "x "}) repo_.write(name, "new\n");
  // Without --literal-pathspecs git would take "*" as a pattern. The three files are committed
  // first so that the later edits count as modifications and the files made next stay untracked.
  git({"--literal-pathspecs", "add", "--", "*", "x", "x "});
  git({"commit", "-q", "-m", "names"});
  for (const char* name : {"a.txt", "b.txt", "[ab].txt"}) repo_.write(name, "untracked\n");
  repo_.write("*", "edited star\n");
  repo_.write("x", "edited x\n");
  repo_.write("x ", "edited x blank\n");

  // As a pattern, "[ab].txt" stands for a.txt and b.txt. Both must survive, and only the file with
  // the brackets in its name may go.
  ok("git_discard_file", {{"path", "[ab].txt"}});
  EXPECT_FALSE(fs::exists(repo_.work() / "[ab].txt"));
  EXPECT_TRUE(fs::exists(repo_.work() / "a.txt"));
  EXPECT_TRUE(fs::exists(repo_.work() / "b.txt"));
  // As a pattern, "*" would also have staged x, "x ", a.txt and b.txt, so a list of exactly one
  // row is the point of this check.
  EXPECT_EQ(paths(ok("git_stage_file", {{"path", "*"}})["staged"]),
            std::vector<std::string>{"*:modified"});
  // If the blank at the end were trimmed, the edit in "x" would be lost instead. The two contents
  // checked next tell the files apart.
  ok("git_discard_file", {{"path", "x "}});
  EXPECT_EQ(repo_.read("x "), "new\n");
  EXPECT_EQ(repo_.read("x"), "edited x\n");
  // "*" is still staged from the step above. With staged set, the restore resets both the index
  // and the work tree: the file reads "new" again and the cached diff is empty, while the edit in
  // x stays.
  const Json restored =
      expect_ok(host_, "git_restore_file",
                {{"primary_root", repo_.work().string()}, {"path", "*"}, {"staged", true}});
  EXPECT_EQ(restored["path"], "*");
  EXPECT_EQ(repo_.read("*"), "new\n");
  EXPECT_EQ(repo_.read("x"), "edited x\n");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");

  // A blank at either end and a carriage return must not be trimmed, and "dots..txt" holds two
  // dots inside a name, which is not a ".." part and so is allowed.
  for (const std::string name : {" lead", "trail ", "cr\r", "dots..txt"}) {
    repo_.write(name, "fresh\n");
    const auto staged = paths(ok("git_stage_file", {{"path", name}})["staged"]);
    // Searches rather than compares, because files from earlier rounds stay staged and the list
    // grows by one each time.
    EXPECT_NE(std::find(staged.begin(), staged.end(), name + ":added"), staged.end()) << name;
    const std::string diff = ok("git_diff", {{"path", name}, {"staged", true}})["diff"];
    EXPECT_NE(diff.find("+fresh"), std::string::npos) << name << diff;
  }
}

TEST_F(GitE2E, CommitsAmendsAndDrafts) {
  const std::string nothing = error("git_commit", {{"message", "empty"}});
  EXPECT_TRUE(nothing.starts_with("git failed: ")) << nothing;
  // git prints this notice on standard output, not on standard error, so the error text has to
  // draw on standard output as well.
  EXPECT_NE(nothing.find("nothing to commit"), std::string::npos) << nothing;
  EXPECT_EQ(error("git_commit", {{"message", 5}}), "message required");
  EXPECT_EQ(error("git_commit", {{"message", "  "}}), "commit message cannot be empty");

  // A work tree without changes is no error here: the draft falls back on a general message with
  // all counts at zero.
  EXPECT_EQ(ok("git_commit_draft"), Json({{"message", "draft: update workspace changes"},
                                          {"staged_count", 0},
                                          {"summary", "working tree clean"},
                                          {"unstaged_count", 0},
                                          {"untracked_count", 0}}));
  repo_.write("src/a.rs", "fn a() {}\n");
  git({"add", "src/a.rs"});
  repo_.write("README.md", "changed\n");
  Json draft = ok("git_commit_draft");
  // The folder in the message comes from the staged path, src/a.rs giving "src". README.md is not
  // staged, so it adds to the summary's counts but does not appear in files_changed below.
  EXPECT_EQ(draft["message"], "add src changes");
  EXPECT_EQ(draft["summary"], "1 staged, 1 unstaged");
  EXPECT_EQ(ok("git_ai_assist_commit"), Json({{"body", "1 staged, 1 unstaged"},
                                              {"files_changed", {"src/a.rs"}},
                                              {"message", "add src changes"}}));

  // The message is checked for blanks but handed on untrimmed, so the answer repeats " add a ".
  // git itself strips the end of each line and keeps the leading blank, which is why the log shows
  // " add a". The body follows as its own paragraph after an empty line.
  Json commit = ok("git_commit", {{"message", " add a "}, {"body", "why it matters"}});
  EXPECT_EQ(commit["message"], " add a ");
  EXPECT_EQ(commit["hash"], repo_.head());
  EXPECT_EQ(git({"log", "-1", "--format=%B"}), " add a\n\nwhy it matters\n\n");

  // Without a message the amend keeps the one the commit has, and the hash in the answer is that
  // of the head after the amend.
  Json kept = ok("git_commit_amend");
  EXPECT_EQ(kept["amended"], true);
  EXPECT_EQ(kept["hash"], repo_.head());
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), " add a\n");
  // Unlike git_commit, the amend trims its message; otherwise the leading blanks would still be in
  // the subject, as they were above.
  ok("git_commit_amend", {{"message", "  renamed  "}});
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "renamed\n");
  // Only the unstaged change is left: the files of the plain diff are listed.
  EXPECT_EQ(ok("git_ai_assist_commit")["files_changed"], Json({"README.md"}));
}

// Names git writes quoted: a space, a rename's arrow, a non-ASCII letter, a double quote, a
// tab and a backslash. Every row and list names the file as it is on disk.
TEST_F(GitE2E, QuotedNamesComeBackAsTheRealNames) {
  const std::vector<std::string> names = {"my file.ts", "a -> b.ts",    "\u00fc.ts",
                                          "q\"uote.ts", "tab\there.ts", "back\\slash.ts"};
  // Strings compare by unsigned byte, the order in which git lists paths. The name starting with a
  // non-ASCII letter therefore comes last, after the plain ones.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> moved;
  // A common prefix leaves the order unchanged, so moved[i] is the new name of sorted[i]. The
  // old_path check further down relies on this.
  for (const auto& name : sorted) moved.push_back("moved " + name);
  // Collects the paths of the rows and checks each on the way. A name still carrying git's quotes
  // or escapes would not exist on disk, so the lookup fails even before the lists are compared.
  const auto rows_of = [&](const Json& rows, const std::string& status) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      EXPECT_EQ(row["status"], status) << row;
      out.push_back(row["path"]);
      EXPECT_TRUE(fs::exists(repo_.work() / out.back())) << row;
    }
    return out;
  };
  // Each file has its own content, which lets git pair every old name with the right new one when
  // it detects the renames.
  for (const auto& name : names) repo_.write(name, "content of " + name + "\n");

  const Json untracked = ok("git_status");
  EXPECT_EQ(rows_of(untracked["untracked"], "untracked"), sorted);
  EXPECT_EQ(untracked["untracked"][0]["old_path"], nullptr);
  git({"add", "--all"});
  const Json added = ok("git_status");
  EXPECT_EQ(rows_of(added["staged"], "added"), sorted);
  EXPECT_EQ(ok("git_ai_assist_commit")["files_changed"], Json(sorted));
  git({"commit", "-q", "-m", "quoted names"});

  for (const auto& name : names) git({"mv", name, "moved " + name});
  // The same file now has two changes, the move in the index and an edit in the work tree, so it
  // must appear once as renamed and once as modified.
  repo_.write("moved my file.ts", "changed after the move\n");
  const Json renamed = ok("git_status");
  EXPECT_EQ(rows_of(renamed["staged"], "renamed"), moved);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(renamed["staged"][i]["old_path"], sorted[i]);
  }
  EXPECT_EQ(rows_of(renamed["unstaged"], "modified"), std::vector<std::string>{"moved my file.ts"});
  EXPECT_EQ(ok("git_ai_assist_commit")["files_changed"], Json(moved));
  git({"commit", "-q", "-m", "moved"});

  // The part of the first staged path before its "/" names the draft.
  repo_.write("my dir/\u00fc new.ts", "x\n");
  git({"add", "my dir"});
  EXPECT_EQ(ok("git_commit_draft")["message"], "add my dir changes");
  git({"commit", "-q", "-m", "folder"});

  git({"checkout", "-q", "-b", "other"});
  // Both branches add the same name with different text, so the merge below cannot settle it and
  // has to report the quoted name as a conflict.
  repo_.commit_file("\u00fc \"both\".txt", "theirs\n", "theirs");
  git({"checkout", "-q", "main"});
  repo_.commit_file("\u00fc \"both\".txt", "ours\n", "ours");
  const Json merged = ok("git_merge", {{"branch", "other"}});
  EXPECT_EQ(merged["conflicts"], Json({"\u00fc \"both\".txt"}));
  EXPECT_EQ(rows_of(ok("git_status")["conflicts"], "conflicted"),
            std::vector<std::string>{"\u00fc \"both\".txt"});
}

TEST_F(GitE2E, BranchesCheckoutAndRemotes) {
  // With switch set to false the branch is only created, so main stays checked out and the answer
  // is an empty text.
  EXPECT_EQ(ok("git_branch_create", {{"name", "feature"}, {"switch", false}}), "");
  EXPECT_EQ(ok("git_status")["branch"], "main");
  // The name is trimmed and the new branch is checked out, even though "checkout" holds a string
  // here rather than a boolean.
  ok("git_branch_create", {{"name", " topic "}, {"checkout", "yes"}});
  EXPECT_EQ(ok("git_status")["branch"], "topic");
  EXPECT_EQ(error("git_branch_create", Json::object()), "name required");
  EXPECT_EQ(error("git_branch_create", {{"name", " "}}), "branch name cannot be empty");

  // A ref of the wrong type is passed over instead of refused, and the command goes on to "name".
  Json back = ok("git_checkout", {{"ref", 3}, {"name", "main"}});
  EXPECT_EQ(back["branch"], "main");
  EXPECT_EQ(back["ok"], true);
  EXPECT_EQ(error("git_checkout", Json::object()), "ref required");
  EXPECT_EQ(error("git_checkout", {{"branch", "  "}}), "ref cannot be empty");
  EXPECT_TRUE(error("git_checkout", {{"ref", "no-such-ref"}}).starts_with("git failed: "));

  git({"tag", "v1"});
  // Pushes the local feature branch under another name that contains a slash. This gives the list
  // a remote branch without a local twin, and the tracking checks below a name with two parts.
  git({"push", "-q", "origin", "feature:team/x"});
  git({"fetch", "-q", "origin"});
  Json list = ok("git_branch_list");
  EXPECT_EQ(list["current"], "main");
  std::vector<std::string> items;
  for (const auto& item : list["items"]) {
    EXPECT_EQ(item["ref"], item["name"]);
    items.push_back(item["kind"].get<std::string>() + ":" + item["name"].get<std::string>() +
                    (item["current"] == true ? "*" : ""));
  }
  // Local branches come first, then remote ones, then tags, each group sorted by name. The star
  // marks the one checked out.
  EXPECT_EQ(items,
            (std::vector<std::string>{"local:feature", "local:main*", "local:topic",
                                      "remote:origin/main", "remote:origin/team/x", "tag:v1"}));

  // The local branch takes the last part of the remote name, so origin/team/x becomes x, and it is
  // set to track the remote branch, as the next check of its upstream confirms.
  Json tracked = ok("git_checkout", {{"ref", "origin/team/x"}, {"createLocal", true}});
  EXPECT_EQ(tracked["branch"], "x");
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "x@{u}"}), "origin/team/x\n");
  // "x" exists now: the second form tracks under the remote branch's own name.
  ok("git_checkout", {{"ref", "main"}});
  EXPECT_EQ(ok("git_checkout", {{"ref", "origin/team/x"}, {"create_local", true}})["branch"], "x");
  EXPECT_EQ(ok("git_status")["branch"], "team/x");

  const std::string url = repo_.origin().string();
  // The one remote gives two rows, since git lists its fetch and push addresses separately.
  EXPECT_EQ(ok("git_remotes"), Json({{{"kind", "fetch"}, {"name", "origin"}, {"url", url}},
                                     {{"kind", "push"}, {"name", "origin"}, {"url", url}}}));
}

TEST_F(GitE2E, OptionLikeNamesNeverReachGitAsOptions) {
  // The names below would make git write or run something that creates this file if it read them
  // as options. Its absence after each call shows that they stayed plain names.
  const fs::path marker = root_.path() / "injected";
  const std::string output = "--output=" + marker.string();
  // The semicolon ends the touch command before the repository path that git appends, so if the
  // option were taken, the marker would be made under its exact name.
  const std::string command = "--upload-pack=touch " + marker.string() + ";";
  struct Case {
    const char* cmd;
    Json args;
  };
  const Case cases[] = {
      {"git_branch_create", {{"name", output}, {"switch", false}}},
      {"git_branch_create", {{"name", output}}},
      {"git_checkout", {{"ref", "--orphan=evil"}}},
      {"git_checkout", {{"ref", "--orphan=evil"}, {"track", true}}},
      {"git_merge", {{"branch", output}}},
      {"git_fetch", {{"remote", command}}},
      {"git_push",
       {{"remote", "--receive-pack=touch " + marker.string() + ";"}, {"branch", "main"}}},
      {"git_push", {{"remote", "origin"}, {"branch", "--repo=" + marker.string()}}},
  };
  for (const auto& c : cases) {
    const std::string text = error(c.cmd, c.args);
    EXPECT_TRUE(text.starts_with("git failed: ")) << c.cmd << " " << c.args << " -> " << text;
    EXPECT_FALSE(fs::exists(marker)) << c.cmd << " " << c.args;
  }
  // Taking --orphan=evil as an option would leave no marker file but would move the head to a new
  // branch. The branch, the status and the branch list are therefore checked as well.
  Json status = ok("git_status");
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["clean"], true);
  EXPECT_EQ(git({"branch", "--list", "evil"}), "");
}

TEST_F(GitE2E, MergesWithAndWithoutConflicts) {
  git({"checkout", "-q", "-b", "ahead"});
  repo_.commit_file("ahead.txt", "a\n", "ahead work");
  git({"checkout", "-q", "main"});
  // The number under "branch" is skipped and the trimmed "into" names the branch to merge. In the
  // answer "into" means something else, the branch that receives the work, while "merged" holds
  // the other one. The strategy is matched without regard to case and comes back in lower case.
  Json fast = ok("git_merge", {{"branch", 7}, {"into", " ahead "}, {"strategy", "FF"}});
  EXPECT_EQ(fast["ok"], true);
  EXPECT_EQ(fast["has_conflicts"], false);
  EXPECT_EQ(fast["conflicts"], Json::array());
  EXPECT_EQ(fast["into"], "main");
  EXPECT_EQ(fast["merged"], "ahead");
  EXPECT_EQ(fast["strategy"], "ff");
  EXPECT_FALSE(fast.contains("hint"));
  EXPECT_TRUE(fs::exists(repo_.work() / "ahead.txt"));

  EXPECT_EQ(error("git_merge", {{"branch", " main "}}),
            "already on `main` \u2014 pick another branch to merge");
  EXPECT_EQ(error("git_merge", Json::object()), "branch required");
  EXPECT_EQ(error("git_merge", {{"ref", "  "}}), "branch cannot be empty");
  EXPECT_TRUE(error("git_merge", {{"branch", "no-such-branch"}}).starts_with("git failed: "));

  repo_.make_conflicting_branch();
  // "ref" and "mode" serve in place of "branch" and "strategy" here, and a message of blanks does
  // not stop the merge.
  Json conflicted = ok("git_merge", {{"ref", "conflicting"}, {"mode", "No-FF"}, {"m", "  "}});
  // A conflict is a result, not an error: the call itself succeeds, which is why ok() accepts it,
  // and the field "ok" inside says false. git's failure text is kept under "output".
  EXPECT_EQ(conflicted["ok"], false);
  EXPECT_EQ(conflicted["has_conflicts"], true);
  EXPECT_EQ(conflicted["conflicts"], Json({"shared.txt"}));
  EXPECT_EQ(conflicted["hint"],
            "Resolve conflicts in Status tab (Ours/Theirs), then commit. Or git_merge_abort.");
  EXPECT_EQ(conflicted["strategy"], "no-ff");
  EXPECT_TRUE(conflicted["output"].get<std::string>().starts_with("git failed: "));

  Json status = ok("git_status");
  EXPECT_EQ(status["has_conflicts"], true);
  EXPECT_EQ(paths(status["conflicts"]), std::vector<std::string>{"shared.txt:conflicted"});
  EXPECT_EQ(error("git_commit_draft"),
            "repository has 1 conflicted path(s); resolve conflicts before drafting a commit");
  EXPECT_EQ(error("git_ai_assist_commit"),
            "repository has 1 conflicted path(s); resolve conflicts before drafting a commit");
  EXPECT_EQ(ok("git_repo_probe")["has_conflicts"], true);

  Json aborted = ok("git_merge_abort");
  EXPECT_EQ(aborted["ok"], true);
  EXPECT_EQ(aborted["note"],
            "Merge aborted; working tree restored to pre-merge state when possible.");
  EXPECT_EQ(repo_.read("shared.txt"), "ours\n");
  // No merge is under way any more after the abort, so a second one fails.
  EXPECT_TRUE(error("git_merge_abort").starts_with("git failed: "));

  // Conflicts again, resolved with the other side this time.
  ok("git_merge", {{"branch", "conflicting"}});
  // The number under "strategy" is skipped and "side" decides. Choosing theirs also stages the
  // file, which then counts as modified because the head still holds our text.
  Json resolved =
      ok("git_resolve_conflict", {{"path", "shared.txt"}, {"strategy", 1}, {"side", "theirs"}});
  EXPECT_EQ(resolved["has_conflicts"], false);
  EXPECT_EQ(paths(resolved["staged"]), std::vector<std::string>{"shared.txt:modified"});
  EXPECT_EQ(repo_.read("shared.txt"), "theirs\n");
  // An ordinary commit concludes the merge once nothing is in conflict.
  ok("git_commit", {{"message", "merge conflicting"}});
  EXPECT_EQ(ok("git_status")["clean"], true);
}

TEST_F(GitE2E, StashesRoundTrip) {
  EXPECT_EQ(ok("git_stash_list"), Json::array());
  repo_.write("README.md", "first change\n");
  ok("git_stash_push", {{"message", "  wip one  "}});
  EXPECT_EQ(repo_.read("README.md"), "hello\n");
  repo_.write("README.md", "second change\n");
  // A message that is not a string counts as none, so git names this entry itself with "WIP on
  // main". Being the newest it becomes stash@{0} and moves the first one to stash@{1}.
  ok("git_stash_push", {{"message", 5}});
  Json list = ok("git_stash_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].get<std::string>().starts_with("stash@{0}: WIP on main")) << list;
  EXPECT_EQ(list[1], "stash@{1}: On main: wip one");

  // Applying leaves the entry on the list. The change is then thrown away with git, so that the
  // later pop finds an unmodified README.md to write to.
  ok("git_stash_apply", {{"index", 1}});
  EXPECT_EQ(repo_.read("README.md"), "first change\n");
  git({"checkout", "--", "README.md"});
  ok("git_stash_drop");  // the newest, stash@{0}
  // Dropping the newest entry renumbers the older one from 1 to 0.
  ASSERT_EQ(ok("git_stash_list"), Json({"stash@{0}: On main: wip one"}));
  // A negative index is not refused; the entry that is left is popped, which also empties the
  // list.
  ok("git_stash_pop", {{"index", -1}});
  EXPECT_EQ(repo_.read("README.md"), "first change\n");
  EXPECT_EQ(ok("git_stash_list"), Json::array());
  EXPECT_TRUE(error("git_stash_pop").starts_with("git failed: "));
}

TEST_F(GitE2E, FetchPullAndPushAgainstOrigin) {
  // The remote defaults to origin, both when the key is missing and when its value is not a
  // string.
  EXPECT_EQ(ok("git_fetch"), "fetched origin");
  EXPECT_EQ(ok("git_fetch", {{"remote", 3}}), "fetched origin");

  // Another clone moves origin ahead.
  const fs::path other = root_.path() / "other";
  git_in(root_.path(), {"clone", "-q", repo_.origin().string(), other.string()});
  git_in(other, {"config", "user.name", "Other"});
  git_in(other, {"config", "user.email", "other@example.com"});
  { std::ofstream(other / "theirs.txt") << "from the other clone\n"; }
  // The braces above end the stream's life, so its text is written out before git reads the file.
  git_in(other, {"add", "theirs.txt"});
  git_in(other, {"commit", "-q", "-m", "other work"});
  git_in(other, {"push", "-q", "origin", "main"});

  // The behind count compares with what the local repository knows of origin, so the other clone's
  // commit shows only after this fetch.
  ok("git_fetch", {{"remote", "origin"}});
  EXPECT_EQ(ok("git_status")["behind"], 1);
  // Neither the remote nor the branch named here exists, yet the pull brings in the other clone's
  // file: it follows the upstream of the current branch and not these keys.
  const std::string pulled = ok("git_pull", {{"remote", "nowhere"}, {"branch", "nothing"}});
  EXPECT_NE(pulled.find("theirs.txt"), std::string::npos) << pulled;
  EXPECT_EQ(ok("git_status")["behind"], 0);

  repo_.commit_file("mine.txt", "mine\n", "my work");
  EXPECT_EQ(ok("git_status")["ahead"], 1);
  const std::string pushed = ok("git_push");
  // git reports a push on standard error, so the answer has to include that stream even on
  // success.
  EXPECT_NE(pushed.find("main -> main"), std::string::npos) << pushed;
  EXPECT_EQ(git_in(repo_.origin(), {"rev-parse", "main"}), repo_.head() + "\n");
  EXPECT_EQ(ok("git_status")["ahead"], 0);

  // Comes after the successful push above because from here on origin turns pushes down. Its own
  // words must reach the caller inside the error.
  repo_.refuse_pushes();
  repo_.commit_file("refused.txt", "no\n", "refused work");
  const std::string refused = error("git_push", {{"remote", "origin"}, {"branch", "main"}});
  EXPECT_TRUE(refused.starts_with("git failed: ")) << refused;
  EXPECT_NE(refused.find("push refused by policy"), std::string::npos) << refused;

  repo_.detach_head();
  // With no branch checked out, a push without arguments has nothing to name and fails.
  EXPECT_TRUE(error("git_push").starts_with("git failed: "));
  EXPECT_TRUE(error("git_fetch", {{"remote", "nowhere"}}).starts_with("git failed: "));
}

TEST_F(GitE2E, DiffsOfTheWorkTreeTheIndexAndOnePath) {
  repo_.write("README.md", "changed\n");
  Json whole = ok("git_diff");
  EXPECT_NE(whole["diff"].get<std::string>().find("+changed"), std::string::npos);
  EXPECT_EQ(whole["path"], "");
  EXPECT_EQ(whole["staged"], false);
  EXPECT_EQ(whole["truncated"], false);
  // An empty path means the whole work tree, whereas a path of blanks is refused below.
  EXPECT_EQ(ok("git_diff", {{"path", ""}}), whole);
  // Only a real boolean selects the index; the text "true" leaves the flag false. The edit is not
  // staged, so the diff of the index on the next line is empty.
  EXPECT_EQ(ok("git_diff", {{"staged", "true"}})["staged"], false);
  EXPECT_EQ(ok("git_diff", {{"staged", true}})["diff"], "");

  EXPECT_EQ(error("git_diff", {{"path", "  "}}), "path cannot be empty");
  EXPECT_EQ(error("git_diff", {{"path", "a/../b"}}), "path traversal not allowed");
  EXPECT_EQ(error("git_diff", {{"path", "/etc/passwd"}}), "path traversal not allowed");
  // A folder link that leads out of the project is no way out either.
  TempFolder outside;
  std::ofstream(outside.path() / "secret.txt") << "secret\n";
  // The path "out/secret.txt" has no ".." and begins inside the project, so it can be refused only
  // by resolving the link.
  fs::create_directory_symlink(outside.path(), repo_.work() / "out");
  EXPECT_EQ(error("git_diff", {{"path", "out/secret.txt"}}), "path traversal not allowed");

  repo_.write("fresh.txt", "line one\nline two\n");
  // A plain git diff passes over untracked files. Here such a file is shown as wholly added,
  // against /dev/null, even when the staged side is asked for.
  Json fresh = ok("git_diff", {{"path", "fresh.txt"}, {"staged", true}});
  EXPECT_EQ(fresh["path"], "fresh.txt");
  const std::string added = fresh["diff"];
  EXPECT_NE(added.find("+line one\n+line two\n"), std::string::npos) << added;
  EXPECT_NE(added.find("--- /dev/null"), std::string::npos) << added;

  Json hunks = ok("git_diff_hunks", {{"path", "README.md"}});
  ASSERT_EQ(hunks["hunks"].size(), 1u);
  // git leaves out a line count of one, hence "-1 +1". The body starts after the header and has no
  // line break at its end.
  EXPECT_EQ(hunks["hunks"][0]["header"], "@@ -1 +1 @@");
  EXPECT_EQ(hunks["hunks"][0]["body"], "-hello\n+changed");
  EXPECT_EQ(hunks["path"], "README.md");
  EXPECT_EQ(error("git_diff_hunks", {{"path", "../x"}}), "path traversal not allowed");

  // Past the limit the text is cut on a character boundary and marked.
  std::string big;
  while (big.size() < 130000) big += "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC line\n";
  // Each line is 15 bytes with characters of one, two and three bytes, so the loop stops at 8667
  // lines, or 130005 bytes, and the diff is longer still. A cut at a fixed byte may well fall
  // inside a character.
  repo_.write("big.txt", big);
  Json cut = ok("git_diff", {{"path", "big.txt"}});
  const std::string text = cut["diff"];
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_TRUE(text.ends_with("\n\n[diff truncated]"));
  // 18 is the length of the marker, two line breaks and 16 characters. The text may be shorter
  // than the limit, since the cut moves back to the start of a character.
  EXPECT_LE(text.size(), 120000u + 18u);
  EXPECT_TRUE(zelk::text::is_valid_utf8(text));
  Json cut_hunks = ok("git_diff_hunks", {{"path", "big.txt"}});
  EXPECT_EQ(cut_hunks["truncated"], true);
  // The marker ends up at the close of the last hunk's body.
  EXPECT_TRUE(
      cut_hunks["hunks"].back()["body"].get<std::string>().ends_with("\n\n[diff truncated]"));
}

TEST_F(GitE2E, TheProjectFolderComesFromTheArgumentsOrTheActiveWorkspace) {
  // No workspace is open yet, so with no folder in the arguments there is nothing to fall back on.
  // A null in place of the arguments gives the same answer.
  EXPECT_EQ(expect_error(host_, "git_status", Json::object()),
            "project_path required (or open a workspace with a project path)");
  EXPECT_EQ(expect_error(host_, "git_gh_status", nullptr),
            "project_path required (or open a workspace with a project path)");
  expect_ok(host_, "workspace_create", {{"name", "repo"}, {"projectPath", repo_.work().string()}});
  EXPECT_EQ(expect_ok(host_, "git_status", Json::object())["branch"], "main");
  TempFolder elsewhere;
  // The folder exists, so the refusal is about where it lies. Once a workspace is open, a folder
  // outside its root is turned down, while the tests without a workspace can name theirs freely.
  const std::string denied =
      expect_error(host_, "git_status", {{"project_path", elsewhere.path().string()}});
  EXPECT_TRUE(denied.starts_with("path denied (not under workspace roots): ")) << denied;
}

// gh stands in as a script on the host's PATH; git stays the real one.
class GhE2E : public ::testing::Test {
 protected:
  // A link to git in a folder of its own keeps a real gh, which may be installed beside git, off
  // the host's PATH. There is no shared host here, because each test needs its own PATH when it
  // starts one.
  GhE2E() {
    fs::create_directories(tools_);
    fs::create_symlink(find_git(), tools_ / "git");
  }
  static fs::path find_git() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / "git")) return fs::path(dir) / "git";
    }
    return "/usr/bin/git";
  }
  // A host whose PATH holds git only, or git and the fakes.
  HostOptions options(bool with_fakes) {
    HostOptions o = host_options();
    // The folder of fakes comes first, so a program placed there is found before one of the same
    // name in the tools folder.
    o.env.emplace_back(
        "PATH", with_fakes ? fakes_.folder().string() + ":" + tools_.string() : tools_.string());
    return o;
  }
  // The project is a plain folder and not a repository, which is enough since gh is either missing
  // or a fake.
  Json args(Json extra = Json::object()) {
    extra["project_path"] = root_.path().string();
    return extra;
  }

  TempFolder root_;
  fs::path tools_ = root_.path() / "tools";
  FakePrograms fakes_{root_.path() / "fakes"};
};

TEST_F(GhE2E, WithoutGhTheCommandsReportTheSpawnFailure) {
  HostProcess host(options(false));
  for (const char* cmd : {"git_pr_list", "git_pr_create"}) {
    // The title is there to get git_pr_create past its own check, so that the error comes from
    // starting gh.
    const std::string text = expect_error(host, cmd, args({{"title", "t"}}));
    EXPECT_TRUE(text.starts_with("spawn gh: ")) << cmd << " -> " << text;
  }
  // These last two commands do not fail without gh: the status puts the failure into its details,
  // and the list of checks is empty.
  Json status = expect_ok(host, "git_gh_status", args());
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["authenticated"], false);
  EXPECT_TRUE(status["details"].get<std::string>().starts_with("spawn gh: "));
  EXPECT_EQ(expect_ok(host, "git_pr_status", args({{"prNumber", 3}})), Json::array());
}

TEST_F(GhE2E, WithoutGitTheGitCommandsReportTheSpawnFailure) {
  HostOptions o = host_options();
  // No fake has been added, so this folder holds no programs and git cannot be found either.
  o.env.emplace_back("PATH", fakes_.folder().string());
  HostProcess host(o);
  for (const char* cmd : {"git_status", "git_commit_draft", "git_remotes", "git_stash_push"}) {
    const std::string text = expect_error(host, cmd, args());
    EXPECT_TRUE(text.starts_with("spawn git: ")) << cmd << " -> " << text;
  }
}

TEST_F(GhE2E, CannedOutputIsParsedAndArgumentsPassedAsGiven) {
  HostProcess host(options(true));
  // Adding gh again further down changes what the next call prints, while the host keeps running.
  fakes_.add({.name = "gh",
              .out = R"([{"number": 12, "title": "Fix", "state": "OPEN", "url": "https://x/12",
                          "updatedAt": "2026-01-01T00:00:00Z", "author": {"login": "ann"},
                          "isDraft": false, "headRefName": "fix", "baseRefName": "main"}])"});
  Json list = expect_ok(host, "git_pr_list", args());
  ASSERT_EQ(list.size(), 1u);
  // The nested author object is reduced to its login, and updatedAt is renamed to updated_at.
  EXPECT_EQ(list[0]["author"], "ann");
  EXPECT_EQ(list[0]["number"], 12);
  EXPECT_EQ(list[0]["updated_at"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(*fakes_.last_args("gh"),
            (std::vector<std::string>{
                "pr", "list", "--limit", "20", "--json",
                "number,title,state,url,updatedAt,author,isDraft,headRefName,baseRefName"}));

  fakes_.add({.name = "gh",
              .out = R"([{"name": "ci", "state": "SUCCESS", "link": "l"}, {"state": "FAILURE"}])"});
  // SUCCESS becomes "pass" and FAILURE becomes "fail". The second check has neither name nor link,
  // so it gets the name "check" and a null url.
  EXPECT_EQ(expect_ok(host, "git_pr_status", args({{"prNumber", 12}})),
            Json({{{"name", "ci"}, {"status", "pass"}, {"url", "l"}},
                  {{"name", "check"}, {"status", "fail"}, {"url", nullptr}}}));
  EXPECT_EQ(*fakes_.last_args("gh"),
            (std::vector<std::string>{"pr", "checks", "12", "--json", "name,state,link"}));

  fakes_.add({.name = "gh", .out = "diff --git a/x b/x\n"});
  EXPECT_EQ(expect_ok(host, "git_pr_diff", args({{"prNumber", 12}})), "diff --git a/x b/x\n");
  // In the first case a valid prNumber does not make up for a pr_number of the wrong type.
  // Negative numbers, fractions and a missing key are refused with the same message.
  for (const Json& bad : {Json({{"pr_number", "12"}, {"prNumber", 12}}), Json({{"prNumber", -1}}),
                          Json({{"prNumber", 1.5}}), Json::object()}) {
    EXPECT_EQ(expect_error(host, "git_pr_diff", args(bad)), "prNumber required") << bad;
  }

  fakes_.add({.name = "gh", .out = "  https://x/13\n"});
  // The address is trimmed, unlike the diff above, which keeps its final line break. A draft of
  // "yes" is not a boolean, so the call below carries no --draft, and the base defaults to main.
  EXPECT_EQ(expect_ok(host, "git_pr_create", args({{"title", "New"}, {"draft", "yes"}})),
            Json({{"base_branch", "main"},
                  {"body", ""},
                  {"head_branch", ""},
                  {"title", "New"},
                  {"url", "https://x/13"}}));
  EXPECT_EQ(*fakes_.last_args("gh"), (std::vector<std::string>{"pr", "create", "--title", "New",
                                                               "--body", "", "--base", "main"}));
  expect_ok(host, "git_pr_create",
            args({{"title", "D"}, {"body", "b"}, {"baseBranch", "dev"}, {"draft", true}}));
  EXPECT_EQ(*fakes_.last_args("gh"),
            (std::vector<std::string>{"pr", "create", "--title", "D", "--body", "b", "--base",
                                      "dev", "--draft"}));
  EXPECT_EQ(expect_error(host, "git_pr_create", args()), "title required");

  fakes_.add({.name = "gh", .out = "merged\n"});
  EXPECT_EQ(expect_ok(host, "git_pr_merge",
                      args({{"pr_number", 4}, {"strategy", "rebase"}, {"delete_branch", true}})),
            "merged\n");
  EXPECT_EQ(*fakes_.last_args("gh"),
            (std::vector<std::string>{"pr", "merge", "4", "--rebase", "--delete-branch"}));
  // The strategy is compared as written: "Merge" with a capital is not recognised and falls back
  // to a squash, unlike git_merge, which ignores case. When both spellings of the delete key are
  // given, deleteBranch decides, so no --delete-branch is passed.
  expect_ok(host, "git_pr_merge",
            args({{"prNumber", 4},
                  {"strategy", "Merge"},
                  {"deleteBranch", false},
                  {"delete_branch", true}}));
  EXPECT_EQ(*fakes_.last_args("gh"), (std::vector<std::string>{"pr", "merge", "4", "--squash"}));

  fakes_.add({.name = "gh", .out = "  Logged in  \n"});
  EXPECT_EQ(expect_ok(host, "git_gh_status", args()),
            Json({{"authenticated", true}, {"available", true}, {"details", "Logged in"}}));
}

TEST_F(GhE2E, AFailingGhIsReportedInItsOwnWords) {
  HostProcess host(options(true));
  // Both streams have text, so the message shows which one is used: standard error, trimmed, with
  // standard output left out.
  fakes_.add({.name = "gh", .out = "ignored\n", .err = "  not logged in  \n", .exit_code = 1});
  EXPECT_EQ(expect_error(host, "git_pr_list", args()), "gh failed: not logged in");
  EXPECT_EQ(expect_error(host, "git_pr_merge", args({{"prNumber", 1}})),
            "gh failed: not logged in");
  // A failing gh gives an empty list of checks here, whereas the pull request list above reports
  // it as an error. git_gh_status also answers normally and carries the message in its details.
  EXPECT_EQ(expect_ok(host, "git_pr_status", args({{"prNumber", 1}})), Json::array());
  EXPECT_EQ(expect_ok(host, "git_gh_status", args()),
            Json({{"authenticated", false},
                  {"available", false},
                  {"details", "gh failed: not logged in"}}));
  fakes_.add({.name = "gh", .out = "not json"});
  // Output that cannot be parsed gives an empty list rather than an error.
  EXPECT_EQ(expect_ok(host, "git_pr_list", args()), Json::array());
}

TEST_F(GitE2E, RevisePromptNeedsFeedback) {
  // Sent without a project folder and with no workspace open: the prompt is put together from the
  // arguments, and blank feedback is the only thing refused here.
  EXPECT_EQ(expect_error(host_, "git_revise_prompt", {{"feedback", " "}}),
            "feedback cannot be empty");
  const std::string prompt =
      expect_ok(host_, "git_revise_prompt", {{"path", "a.rs"}, {"feedback", "smaller"}});
  EXPECT_TRUE(prompt.starts_with(
      "Revise the following change based on reviewer feedback.\n\nFile: `a.rs`\n"));
}

}  // namespace
}  // namespace zelk::testing
