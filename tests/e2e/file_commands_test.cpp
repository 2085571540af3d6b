// The fs_* commands through the built program, with a workspace on a project folder so the
// path policy has a root to hold paths to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders, so a test can name a nested file straight away, and replaces
// what was there. The stream is a temporary that closes at the end of the statement, so the bytes
// are written out before the next request reaches the host. Binary mode keeps the fixture bytes
// exactly as given.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A host with a data folder of its own, so no workspace of an earlier test comes back.
HostOptions fresh_host(const fs::path& base) {
  // The data folder depends on the base alone: two hosts started with the same base share their
  // stored workspaces, which the restart test below relies on.
  HostOptions options = host_options();
  options.env = {{"XDG_CONFIG_HOME", (base / "config").string()}};
  return options;
}

// Members are built in declaration order and each uses the one before it: the temp folder, its
// canonical path, the project path, then the host. Destruction runs in reverse, so the host goes
// before the folder it works in. Keep this order when adding members.
class FileCommands : public ::testing::Test {
 protected:
  // The host is already running here. The project folder is made on disk first, then registered,
  // so each test starts with one workspace root.
  void SetUp() override {
    fs::create_directories(proj_);
    ok("workspace_create", {{"name", "Proj"}, {"projectPath", proj_.string()}});
  }
  Json ok(std::string_view cmd, const Json& args = nullptr) { return expect_ok(host_, cmd, args); }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    return expect_error(host_, cmd, args);
  }
  // Joins without normalizing, so "../outside/secret.txt" or "outer/inner/" reaches the host
  // exactly as spelled and resolving it is left to the host.
  std::string in_proj(const std::string& relative) const { return (proj_ / relative).string(); }

  TempFolder tmp_;
  // Canonical because the host answers with resolved paths. If the temp folder were itself reached
  // through a link, the exact string comparisons in these tests would fail.
  fs::path base_ = fs::canonical(tmp_.path());
  fs::path proj_ = base_ / "proj";
  HostProcess host_{fresh_host(base_)};
};

TEST_F(FileCommands, SaveReadAndDetailedRead) {
  // The folder "sub" does not exist yet, so this also covers the save creating parents. A
  // successful save answers with JSON null, which is what Json() is.
  EXPECT_EQ(ok("fs_write_file", {{"path", in_proj("sub/a.txt")}, {"content", "héllo\n"}}), Json());
  EXPECT_EQ(ok("fs_read_file", {{"path", in_proj("sub/a.txt")}}), "héllo\n");
  // byte_len counts bytes, not characters: "h" is 1, "é" is 2 in UTF-8, "llo" is 3 and the newline
  // 1, giving 7.
  EXPECT_EQ(ok("fs_read_file_detailed", {{"path", in_proj("sub/a.txt")}}),
            Json({{"bom", nullptr},
                  {"byte_len", 7},
                  {"content", "héllo\n"},
                  {"encoding", "utf-8"},
                  {"is_binary", false},
                  {"newline", "\n"},
                  {"path", in_proj("sub/a.txt")},
                  {"truncated", false}}));
  EXPECT_EQ(ok("fs_workspace_root")["path"], proj_.string());
}

TEST_F(FileCommands, PathsOutsideTheWorkspaceAreDeniedAndNothingIsTouched) {
  const fs::path outside = base_ / "outside";
  write_bytes(outside / "secret.txt", "secret");
  // By its text, a path through this link lies under the project; only following the link shows
  // that it leads out.
  fs::create_directory_symlink(outside, proj_ / "link_out");
  const std::string denied = "path denied (not under workspace roots): ";
  // The request carries path as spelled; the refusal must name resolved, the place the path really
  // leads to.
  struct Case {
    const char* label;
    std::string path;
    fs::path resolved;
  };
  const Case cases[] = {
      {"outside every root", (outside / "secret.txt").string(), outside / "secret.txt"},
      {"a .. escape", in_proj("../outside/secret.txt"), outside / "secret.txt"},
      {"a link leading out", in_proj("link_out/secret.txt"), outside / "secret.txt"},
  };
  // Read, write and delete must give the same refusal for each spelling, so no command may skip
  // the path check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error("fs_read_file", {{"path", c.path}}), denied + c.resolved.string());
    EXPECT_EQ(error("fs_write_file", {{"path", c.path}, {"content", "x"}}),
              denied + c.resolved.string());
    EXPECT_EQ(error("fs_delete", {{"path", c.path}}), denied + c.resolved.string());
  }
  // The refused write carried "x" and the refused delete named this file, so unchanged bytes show
  // that both were stopped before acting.
  EXPECT_EQ(read_file_bytes(outside / "secret.txt"), "secret");
  // The link itself lies inside: deleting it removes the link and nothing it leads to.
  EXPECT_EQ(ok("fs_delete", {{"path", in_proj("link_out")}})["path"], in_proj("link_out"));
  EXPECT_EQ(read_file_bytes(outside / "secret.txt"), "secret");
  // The reverse of link_out: the link lies outside and leads in. Delete judges a link by where it
  // lies, so the refusal names link_in itself and not the project folder.
  fs::create_directory_symlink(proj_, base_ / "link_in");
  EXPECT_EQ(error("fs_delete", {{"path", (base_ / "link_in").string()}}),
            denied + (base_ / "link_in").string());
  EXPECT_TRUE(fs::exists(proj_));
  // Outside the roots even a missing path is denied rather than answered with false, so the reply
  // does not tell whether something exists there. Inside, a missing path is a plain false.
  EXPECT_EQ(error("fs_exists", {{"path", (outside / "none").string()}}),
            denied + (outside / "none").string());
  EXPECT_EQ(ok("fs_exists", {{"path", in_proj("none")}}), false);
}

TEST_F(FileCommands, DecodingFixtures) {
  using namespace std::string_literals;
  // The fixtures holding zero bytes need the s suffix, because a std::string built from a plain
  // literal would stop at the first zero. In bin.dat the literal is split after \x7f, since the
  // "E" that follows is a hex digit and would be read as part of the escape.
  struct Case {
    const char* name;
    std::string bytes;
    Json want;  // the keys of fs_read_file_detailed that matter here
  };
  const Case cases[] = {
      {"plain.txt",
       "a\r\nb",
       {{"content", "a\r\nb"}, {"encoding", "utf-8"}, {"bom", nullptr}, {"newline", "\r\n"}}},
      {"bom.txt", "\xEF\xBB\xBFhi", {{"content", "hi"}, {"encoding", "utf-8"}, {"bom", "utf-8"}}},
      {"le.txt",
       "\xFF\xFEh\0i\0"s,
       {{"content", "hi"}, {"encoding", "utf-16le"}, {"bom", "utf-16le"}}},
      {"be.txt",
       "\xFE\xFF\0h\0i"s,
       {{"content", "hi"}, {"encoding", "utf-16be"}, {"bom", "utf-16be"}}},
      {"bin.dat",
       "\x7f"
       "ELF\0\0\0\0\0\0"s,
       {{"content", ""}, {"encoding", "binary"}, {"is_binary", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(proj_ / c.name, c.bytes);
    Json got = ok("fs_read_file_detailed", {{"path", in_proj(c.name)}});
    // Compares just the keys a fixture lists, so each case states what it is about.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << key;
    // The length is that of the file on disk, byte order mark included: bom.txt gives 5 although
    // its content is the 2 characters "hi".
    EXPECT_EQ(got["byte_len"], c.bytes.size());
  }
  EXPECT_EQ(error("fs_read_file", {{"path", in_proj("bin.dat")}}),
            "file '" + in_proj("bin.dat") + "' appears binary (encoding=binary)");

  // The limit cuts through the "é" that straddles it: the text stays UTF-8, without it.
  write_bytes(proj_ / "big.txt", std::string((8u << 20) - 1, 'x') + "\xC3\xA9" + "tail");
  // Eight megabytes of JSON take the sanitized host and this process's reader seconds to
  // write and parse, and many times that on a busy machine; the answer's deadline is not
  // what is tested here.
  const Json answer = host_.call("fs_read_file_detailed", {{"path", in_proj("big.txt")}}, 240s);
  // The call bypasses ok() to pass its own deadline, so success is checked here. It must be an
  // assertion that stops the test, as the lines below read the result.
  ASSERT_EQ(answer["ok"], true) << answer.value("error", "");
  const Json& big = answer["result"];
  EXPECT_EQ(big["truncated"], true);
  // The size of the whole file, not of the part returned: 8388607 bytes of "x", 2 for "é" and 4
  // for "tail" make 8388613, which is 8 MiB plus 5.
  EXPECT_EQ(big["byte_len"], (8u << 20) + 5);
  EXPECT_EQ(big["encoding"], "utf-8");
  // The limit of 8388608 bytes takes in the first byte of "é" but not the second. That half
  // character is dropped, leaving 8388607 bytes.
  EXPECT_EQ(big["content"].get<std::string>().size(), (8u << 20) - 1);
}

TEST_F(FileCommands, FailedSavesAndRefusedSavesKeepTheOldContent) {
  // The target became a folder holding a file: the rename over it fails.
  write_bytes(proj_ / "notes.txt" / "kept.txt", "kept");
  EXPECT_EQ(error("fs_write_file", {{"path", in_proj("notes.txt")}, {"content", "new"}}),
            "failed to finalize file '" + in_proj("notes.txt") + "': Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(proj_ / "notes.txt" / "kept.txt"), "kept");
  // The save goes through a temporary file beside the target, so a failed rename must also clean
  // that file up.
  for (const auto& entry : fs::directory_iterator(proj_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".notes.txt.zelk-tmp.")) << entry.path();
  }

  write_bytes(proj_ / "keep.txt", "precious");
  for (const Json& args :
       {Json{{"path", in_proj("keep.txt")}}, Json{{"path", in_proj("keep.txt")}, {"content", 42}},
        Json{{"path", in_proj("keep.txt")}, {"content", nullptr}}}) {
    EXPECT_EQ(error("fs_write_file", args), "content required");
  }
  // Content that is absent, a number or null is refused before the file is touched. An empty
  // string, further down, is valid content and does empty the file.
  EXPECT_EQ(read_file_bytes(proj_ / "keep.txt"), "precious");
  EXPECT_EQ(error("fs_write_file", {{"content", "x"}}), "path required");
  EXPECT_EQ(ok("fs_write_file", {{"path", in_proj("keep.txt")}, {"content", ""}}), Json());
  EXPECT_EQ(read_file_bytes(proj_ / "keep.txt"), "");
}

TEST_F(FileCommands, ListingsHonourTheirOptions) {
  // Gives six entries at the top level: the files b.txt, A.txt, a.txt and .env, and the folders
  // node_modules and z.
  for (const char* name :
       {"b.txt", "A.txt", "a.txt", ".env", "node_modules/x.js", "z/inner.txt", "z/.hidden/h.txt"}) {
    write_bytes(proj_ / name, "");
  }
  auto names = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"]);
    return out;
  };
  Json flat = ok("fs_read_dir", {{"path", proj_.string()}});
  std::vector<std::string> got = names(flat);
  ASSERT_EQ(got.size(), 6u);
  // Folders come before files, and .env leads the files. The order of A.txt and a.txt between them
  // is left unpinned; the checks cover the first three places and the last.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2),
            (std::vector<std::string>{"node_modules", "z"}));
  EXPECT_EQ(got[2], ".env");
  EXPECT_EQ(got.back(), "b.txt");
  // A flat listing marks a folder's children as null, meaning not read, instead of giving an empty
  // list.
  EXPECT_TRUE(flat[0]["children"].is_null());
  EXPECT_EQ(flat[0]["path"], in_proj("node_modules"));
  EXPECT_EQ(ok("fs_read_dir_opts", {{"path", proj_.string()}}), flat);

  Json capped = ok("fs_read_dir_opts", {{"path", proj_.string()}, {"maxEntries", 2}});
  ASSERT_EQ(capped.size(), 2u);
  // The last row kept carries the mark that more entries were left out, so the cap of 2 adds no
  // extra row.
  EXPECT_EQ(capped[1]["truncated"], true);
  // The first key present decides, even when it holds no usable number.
  EXPECT_EQ(
      ok("fs_read_dir_opts", {{"path", proj_.string()}, {"max_entries", "2"}, {"maxEntries", 2}})
          .size(),
      6u);
  // A floating-point 2.0 does not count as a usable number either, so no cap applies and all six
  // rows come back.
  EXPECT_EQ(ok("fs_read_dir_opts", {{"path", proj_.string()}, {"max_entries", 2.0}}).size(), 6u);

  Json tree = ok("fs_read_dir_opts",
                 {{"path", proj_.string()}, {"recursive", true}, {"showHidden", false}});
  // A recursive listing answers with one row for the folder asked about and nests the entries
  // under it, unlike the flat form, which returns the entries themselves.
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["name"], "proj");
  got = names(tree[0]["children"]);
  ASSERT_EQ(got.size(), 4u);  // no .env, no node_modules
  EXPECT_EQ(got[0], "z");
  EXPECT_EQ(got[3], "b.txt");
  // The hidden filter applies at depth too: z/.hidden is gone and inner.txt remains.
  EXPECT_EQ(names(tree[0]["children"][0]["children"]), std::vector<std::string>{"inner.txt"});

  EXPECT_EQ(error("fs_read_dir", {{"path", in_proj("b.txt")}}),
            "not a directory: " + in_proj("b.txt"));
  // A path of the wrong type is reported just like a missing one.
  EXPECT_EQ(error("fs_read_dir", {{"path", 5}}), "path required");
}

TEST_F(FileCommands, PathActions) {
  EXPECT_EQ(ok("fs_create_file", {{"path", in_proj("n/new.txt")}}),
            Json({{"ok", true}, {"path", in_proj("n/new.txt")}}));
  EXPECT_EQ(error("fs_create_file", {{"path", in_proj("n/new.txt")}}),
            "path already exists: " + in_proj("n/new.txt"));
  EXPECT_EQ(ok("fs_mkdir", {{"path", in_proj("m/d")}}),
            Json({{"ok", true}, {"path", in_proj("m/d")}}));
  EXPECT_EQ(
      ok("fs_rename", {{"old_path", in_proj("n/new.txt")}, {"newPath", in_proj("m/d/r.txt")}}),
      Json({{"from", in_proj("n/new.txt")}, {"ok", true}, {"to", in_proj("m/d/r.txt")}}));
  // Rename takes old_path as its source, as shown above, but copy does not: with old_path alone it
  // finds no source.
  EXPECT_EQ(error("fs_copy", {{"old_path", in_proj("m")}, {"newPath", in_proj("c")}}),
            "from required");
  EXPECT_EQ(error("fs_copy", {{"from", in_proj("m")}}), "to required");

  // A folder holding a link back to itself copies in finite time.
  fs::create_directory_symlink("..", proj_ / "m" / "d" / "loop");
  // The link is copied as a link with its text unchanged. Following it would lead from m/d back to
  // m and round again without end.
  EXPECT_EQ(ok("fs_copy", {{"from", in_proj("m")}, {"to", in_proj("copy")}})["ok"], true);
  EXPECT_TRUE(fs::exists(proj_ / "copy" / "d" / "r.txt"));
  EXPECT_EQ(fs::read_symlink(proj_ / "copy" / "d" / "loop"), "..");
  EXPECT_EQ(error("fs_copy", {{"path", in_proj("m")}, {"to", in_proj("m/d/inner")}}),
            "cannot copy a folder into itself");

  // Deleting a link removes the link alone.
  fs::create_directory_symlink(proj_ / "m", proj_ / "to_m");
  EXPECT_EQ(ok("fs_delete", {{"path", in_proj("to_m")}}),
            Json({{"ok", true}, {"path", in_proj("to_m")}}));
  EXPECT_TRUE(fs::exists(proj_ / "m" / "d" / "r.txt"));
  // No recursive flag is given, yet the folder goes with its contents. Deleting it a second time
  // is an error, not a silent success.
  EXPECT_EQ(ok("fs_delete", {{"path", in_proj("copy")}})["ok"], true);
  EXPECT_FALSE(fs::exists(proj_ / "copy"));
  EXPECT_EQ(error("fs_delete", {{"path", in_proj("copy")}}),
            "path does not exist: " + in_proj("copy"));

  EXPECT_EQ(ok("fs_which", {{"name", "sh"}}), Json({{"found", true}, {"name", "sh"}}));
  EXPECT_EQ(ok("fs_which", {{"bin", "no-such-program-here"}})["found"], false);
  // Each name is refused by its form before any lookup, so "/bin/sh" fails even where that program
  // exists. An empty name counts as malformed, while an absent one gets its own message below.
  for (const char* bad : {"../sh", "", "a b", "c:sh", "/bin/sh"}) {
    EXPECT_EQ(error("fs_which", {{"name", bad}}), "name must be a simple binary") << bad;
  }
  EXPECT_EQ(error("fs_which"), "name required");
}

// A second workspace inside the first: its root, the first root and the folder between them
// are each a whole project or hold one.
TEST_F(FileCommands, WorkspaceRootsAndFoldersHoldingOneAreNeverDeletedOrMoved) {
  write_bytes(proj_ / "outer" / "inner" / "keep.txt", "k");
  fs::create_directories(proj_ / "outer" / "inner" / "d");
  write_bytes(proj_ / "spare.txt", "s");
  ok("workspace_create", {{"name", "Inner"}, {"projectPath", in_proj("outer/inner")}});

  // Each pair is the path as sent and the folder it resolves to. For "outer/inner/d/../..", the
  // first ".." leads from d to inner and the second to outer, which holds the inner root. A
  // trailing slash changes nothing.
  const std::pair<std::string, std::string> refused[] = {
      {proj_.string(), proj_.string()},
      {in_proj("outer/.."), proj_.string()},
      {in_proj("outer/inner/d/../.."), in_proj("outer")},
      {in_proj("outer"), in_proj("outer")},
      {in_proj("outer/inner/"), in_proj("outer/inner")},
  };
  for (const auto& [given, resolved] : refused) {
    EXPECT_EQ(error("fs_delete", {{"path", given}}),
              "cannot delete a workspace root or a folder that holds one: " + resolved);
    EXPECT_EQ(error("fs_rename", {{"from", given}, {"to", in_proj("moved")}}),
              "cannot move a workspace root or a folder that holds one: " + resolved);
  }
  // Renaming or copying onto a root is refused before anything is touched.
  EXPECT_EQ(error("fs_rename", {{"from", in_proj("spare.txt")}, {"to", in_proj("outer/inner")}}),
            "destination already exists: " + in_proj("outer/inner"));
  EXPECT_EQ(error("fs_copy", {{"from", in_proj("spare.txt")}, {"to", proj_.string()}}),
            "destination already exists: " + proj_.string());
  EXPECT_TRUE(fs::exists(proj_ / "outer" / "inner" / "keep.txt"));
  EXPECT_TRUE(fs::exists(proj_ / "spare.txt"));
  EXPECT_FALSE(fs::exists(proj_ / "moved"));

  // Inside a root, folders still go; a copy of a root is no harm.
  EXPECT_EQ(ok("fs_delete", {{"path", in_proj("outer/inner/d")}})["ok"], true);
  // A root is known by its registered path, not its contents, so the copied "inner" is an ordinary
  // folder.
  EXPECT_EQ(ok("fs_copy", {{"from", in_proj("outer")}, {"to", in_proj("outer-copy")}})["ok"],
            true);
  EXPECT_TRUE(fs::exists(proj_ / "outer-copy" / "inner" / "keep.txt"));
}

// A restored workspace whose folder is missing at start (moved, or on a disk not mounted)
// keeps the fence up: nothing passes, the folder's own paths say why, and the folder is taken
// up again by the first request after it comes back, as the root it is.
TEST_F(FileCommands, AWorkspaceFolderMissingAtStartFencesUntilItComesBack) {
  write_bytes(proj_ / "keep.txt", "k");
  // Closing the input ends the first host. Waiting for a clean exit before moving the folder
  // ensures that the next host starts from finished data and finds the folder already gone.
  host_.close_stdin();
  ASSERT_EQ(host_.wait_exit(), 0);
  const fs::path away = base_ / "away";
  fs::rename(proj_, away);

  HostProcess later(fresh_host(base_));
  // ok() and error() talk to host_, which has exited by now, so these send to the second host
  // instead.
  const auto call_ok = [&](std::string_view cmd, const Json& args) {
    return expect_ok(later, cmd, args);
  };
  const auto call_error = [&](std::string_view cmd, const Json& args) {
    return expect_error(later, cmd, args);
  };
  const std::string denied = "path denied (not under workspace roots): ";
  const std::string missing = "path denied (workspace folder missing: " + proj_.string() + "): ";
  const fs::path outside = base_ / "outside.txt";
  // A missing root must not be treated as having no workspace, where any resolvable path would
  // pass.
  EXPECT_EQ(call_error("fs_read_file", {{"path", "/etc/hostname"}}), denied + "/etc/hostname");
  EXPECT_EQ(call_error("fs_write_file", {{"path", outside.string()}, {"content", "x"}}),
            denied + outside.string());
  EXPECT_EQ(call_error("fs_write_file", {{"path", in_proj("new.txt")}, {"content", "x"}}),
            missing + in_proj("new.txt"));
  EXPECT_EQ(call_error("fs_delete", {{"path", proj_.string()}, {"recursive", true}}),
            missing + proj_.string());
  // The parent folder holds the missing root but does not lie under it, so it gets the general
  // refusal.
  EXPECT_EQ(call_error("fs_delete", {{"path", base_.string()}, {"recursive", true}}),
            denied + base_.string());
  EXPECT_FALSE(fs::exists(outside));
  // The refused save must not have recreated the project folder, which would stand in the way of
  // moving the real one back.
  EXPECT_FALSE(fs::exists(proj_));

  fs::rename(away, proj_);
  EXPECT_EQ(call_ok("fs_read_file", {{"path", in_proj("keep.txt")}}), "k");
  EXPECT_EQ(call_ok("fs_write_file", {{"path", in_proj("new.txt")}, {"content", "n"}}), Json());
  // The same request was refused as missing before; now the root rule refuses it, which shows the
  // folder is a full root again.
  EXPECT_EQ(call_error("fs_delete", {{"path", proj_.string()}, {"recursive", true}}),
            "cannot delete a workspace root or a folder that holds one: " + proj_.string());
  EXPECT_EQ(call_error("fs_read_file", {{"path", "/etc/hostname"}}), denied + "/etc/hostname");
  EXPECT_EQ(read_file_bytes(proj_ / "keep.txt"), "k");
  EXPECT_EQ(read_file_bytes(proj_ / "new.txt"), "n");
}

TEST_F(FileCommands, WatchesAreKeyedByTheirCanonicalFolder) {
  fs::create_directories(proj_ / "w");
  write_bytes(proj_ / "f.txt", "");
  EXPECT_EQ(ok("fs_watch_dir", {{"path", in_proj("w")}}), Json());
  // Another spelling of the same folder succeeds but adds no second entry, as the list shows.
  EXPECT_EQ(ok("fs_watch_dir", {{"path", in_proj("w/../w/.")}}), Json());
  EXPECT_EQ(ok("fs_watch_list"), Json::array({in_proj("w")}));
  EXPECT_EQ(error("fs_watch_dir", {{"path", in_proj("f.txt")}}),
            "not a directory: " + in_proj("f.txt"));
  // Watches are not counted: one unwatch ends it after two watch calls, and the next reports false
  // instead of failing.
  EXPECT_EQ(ok("fs_unwatch_dir", {{"path", in_proj("w/")}}), Json({{"Ok", true}}));
  EXPECT_EQ(ok("fs_unwatch_dir", {{"path", in_proj("w")}}), Json({{"Ok", false}}));
  EXPECT_EQ(ok("fs_watch_list"), Json::array());

  // A watch still running when the input ends does not hold up the exit.
  ok("fs_watch_dir", {{"path", proj_.string()}});
  host_.close_stdin();
  EXPECT_EQ(host_.wait_exit(), 0);
}

// A plain TEST, because the fixture's SetUp would create a workspace and so put up the fence.
TEST(FileCommandsWithoutWorkspace, EveryResolvablePathPassesAndTheRootIsEmpty) {
  TempFolder tmp;
  HostProcess host(fresh_host(tmp.path()));
  const fs::path file = fs::canonical(tmp.path()) / "free.txt";
  EXPECT_EQ(expect_ok(host, "fs_write_file", {{"path", file.string()}, {"content", "x"}}), Json());
  EXPECT_EQ(expect_ok(host, "fs_read_file", {{"path", file.string()}}), "x");
  EXPECT_EQ(expect_ok(host, "fs_workspace_root"), Json({{"empty", true},
                                                        {"is_git", false},
                                                        {"name", nullptr},
                                                        {"path", nullptr},
                                                        {"workspace", nullptr}}));
  // Having no workspace is a normal answer full of nulls, but asking for one by an unknown id is
  // an error.
  EXPECT_EQ(expect_error(host, "fs_workspace_root", {{"workspace", "workspace:nope"}}),
            "workspace not found: workspace:nope");
}

}  // namespace
}  // namespace zelk::testing
