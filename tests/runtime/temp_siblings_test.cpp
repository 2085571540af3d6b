/*
 * Tests the naming, sweeping and atomic writing of temporary siblings, the hidden files a write
 * leaves next to its target until the rename. The name carries the writer's process id, and the
 * sweep decides by it: a file goes only when its writer has ended. The tests therefore build names
 * from three ids, one of a reaped child, one of the parent and one of the test itself, and run the
 * sweep on real folders. The last test ties the atomic writer to the same naming.
 */
#include "runtime/temp_siblings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "runtime/files.h"
#include "support/temp_folder.h"

namespace zelk::runtime {
namespace {

namespace fs = std::filesystem;
using zelk::testing::TempFolder;

// The id of a process that has ended and been reaped.
pid_t ended_pid() {
  // The child leaves through _exit, which skips exit handlers and stream flushing, so nothing of
  // the test runner's state runs or prints twice. Waiting reaps it; an unreaped child would still
  // hold its id and look alive.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "partial";
}

// A link to a folder counts as a file here, because is_directory alone would follow it and hide
// it. The iterator does not descend into links by default, so their targets stay out of the list.
// Sorting is needed since folder order is unspecified.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_directory()) out.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TempSiblings, OnlyTheHostsOwnNamingIsRecognised) {
  // Each name is paired with the writer id it must yield, or nullopt when it is not ours.
  // 99999999999 is more than 2147483647, the most a 32-bit pid_t holds.
  const std::pair<std::string, std::optional<pid_t>> cases[] = {
      {".index.json.zelk-tmp.42.aB3xY9", 42},
      {".a.zelk-tmp.7.000000", 7},
      {"index.json.zelk-tmp.42.aB3xY9", std::nullopt},   // no leading dot
      {"..zelk-tmp.42.aB3xY9", std::nullopt},            // no target name
      {".a.zelk-tmp..aB3xY9", std::nullopt},             // no pid
      {".a.zelk-tmp.0.aB3xY9", std::nullopt},            // no process has id 0
      {".a.zelk-tmp.99999999999.aB3xY9", std::nullopt},  // beyond a pid
      {".a.zelk-tmp.42.aB3xY", std::nullopt},            // five random characters
      {".a.zelk-tmp.42.aB3x-9", std::nullopt},
      {".a.tmp.42.aB3xY9", std::nullopt},
      {".notes.tmp.backup", std::nullopt},
  };
  for (const auto& [name, writer] : cases) EXPECT_EQ(temp_sibling_writer(name), writer) << name;

  const fs::path made = temp_sibling_template("/some/folder/index.json");
  EXPECT_EQ(made.parent_path(), "/some/folder");
  std::string name = made.filename().string();
  // The template's last six characters are placeholders. Filling them the way a real write would
  // turns it into a name the parser must read back to this process.
  std::replace(name.end() - 6, name.end(), 'X', 'q');
  EXPECT_EQ(temp_sibling_writer(name), ::getpid());
  // A name at the system's limit still leaves room for the sibling's suffix.
  EXPECT_LE(fs::path(temp_sibling_template("/f/" + std::string(255, 'n'))).filename().string().size(),
            255u);

  EXPECT_TRUE(is_legacy_temp_sibling(".index.json.tmp.Ab12Cd"));
  EXPECT_FALSE(is_legacy_temp_sibling("index.json.tmp.Ab12Cd"));
  EXPECT_FALSE(is_legacy_temp_sibling("..tmp.Ab12Cd"));
  EXPECT_FALSE(is_legacy_temp_sibling(".index.json.Ab12Cd"));
}

TEST(TempSiblings, TheSweepRemovesOnlyStaleSiblingsOfTheHostsNaming) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "project";
  // The parent outlives the test run and the test is itself running, so only the first id belongs
  // to an ended writer.
  const std::string gone = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getppid());
  const std::string mine = std::to_string(::getpid());
  // Removed: a writer that is gone, also a few folders down.
  touch(root / (".a.txt.zelk-tmp." + gone + ".Qw12Er"));
  touch(root / "src" / "deep" / (".b.rs.zelk-tmp." + gone + ".Qw12Er"));
  // Kept: writers still running, the user's files, a folder of that name, what lies below
  // the depth limit, in .git, or behind a link.
  touch(root / (".c.txt.zelk-tmp." + alive + ".Qw12Er"));
  touch(root / (".d.txt.zelk-tmp." + mine + ".Qw12Er"));
  touch(root / ".notes.tmp.backup");
  touch(root / ("e.zelk-tmp." + gone + ".Qw12Er"));
  fs::create_directories(root / (".f.zelk-tmp." + gone + ".Qw12Er"));
  touch(root / "1" / "2" / "3" / (".g.zelk-tmp." + gone + ".Qw12Er"));
  touch(root / ".git" / (".h.zelk-tmp." + gone + ".Qw12Er"));
  touch(tmp.path() / "outside" / (".i.zelk-tmp." + gone + ".Qw12Er"));
  fs::create_directory_symlink(tmp.path() / "outside", root / "linked");

  std::size_t budget = 1000;
  // Depth counts folders below the root: src/deep is at 2 and is swept, 1/2/3 is at 3 and is not.
  // The two removals are .a.txt and .b.rs.
  EXPECT_EQ(sweep_stale_temp_siblings(root, {.max_depth = 2, .entry_budget = &budget}), 2u);
  EXPECT_EQ(files_under(root),
            (std::vector<std::string>{".c.txt.zelk-tmp." + alive + ".Qw12Er",
                                      ".d.txt.zelk-tmp." + mine + ".Qw12Er",
                                      ".git/.h.zelk-tmp." + gone + ".Qw12Er",
                                      ".notes.tmp.backup",
                                      "1/2/3/.g.zelk-tmp." + gone + ".Qw12Er",
                                      "e.zelk-tmp." + gone + ".Qw12Er",
                                      "linked"}));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside" / (".i.zelk-tmp." + gone + ".Qw12Er")));

  // A spent budget looks at nothing more.
  touch(root / (".j.zelk-tmp." + gone + ".Qw12Er"));
  // The stale .j file would otherwise qualify, so a result of 0 comes from the budget alone.
  budget = 0;
  EXPECT_EQ(sweep_stale_temp_siblings(root, {.max_depth = 2, .entry_budget = &budget}), 0u);
}

TEST(TempSiblings, TheEarlierNamingGoesOnlyWhereAskedAndOnlyWhenOld) {
  TempFolder tmp;
  const fs::path own = tmp.path() / "host";
  touch(own / ".index.json.tmp.Ab12Cd");
  touch(own / "credentials" / ".credentials.enc.json.tmp.Zz99yy");
  touch(own / ".fresh.json.tmp.Ab12Cd");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // The times are set after the files are written, since writing would make them new again. The
  // fresh file keeps its current time and must survive.
  fs::last_write_time(own / ".index.json.tmp.Ab12Cd", old);
  fs::last_write_time(own / "credentials" / ".credentials.enc.json.tmp.Zz99yy", old);

  // Without legacy_names the old files are left alone, which is why the second sweep still finds
  // both.
  EXPECT_EQ(sweep_stale_temp_siblings(own, {.max_depth = 2}), 0u);
  EXPECT_EQ(sweep_stale_temp_siblings(own, {.max_depth = 2, .legacy_names = true}), 2u);
  EXPECT_EQ(files_under(own), std::vector<std::string>{".fresh.json.tmp.Ab12Cd"});
}

TEST(TempSiblings, AtomicWritesUseTheSweptNaming) {
  TempFolder tmp;
  // A write that fails at its rename shows the sibling it made, and removes it.
  fs::create_directories(tmp.path() / "target" / "inside");
  // The target is a folder, and a file cannot be renamed over a folder, so the write gets as far
  // as its sibling and then fails.
  auto failed = write_file_atomic_detailed(tmp.path() / "target", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(temp_sibling_writer(failed.error().temp_path.filename().string()), ::getpid());
  EXPECT_FALSE(fs::exists(failed.error().temp_path));
}

}  // namespace
}  // namespace zelk::runtime
