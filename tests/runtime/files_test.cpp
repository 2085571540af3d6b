/*
 * Checks the file helpers against a real file system: whole-file writes that replace or refuse to
 * replace a target, creation of private folders, and the lookup of the user's standard folders.
 * The write tests look at content and mode, then list the folder to prove that no temporary file
 * stayed behind, after failures as well as successes. The folder lookups read environment
 * variables, which belong to the whole process, so tests that change them must put them back
 * before the next test runs.
 */
#include "runtime/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::runtime {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using zelk::testing::TempFolder;

// Uses lstat so that a symbolic link would show its own mode, not its target's. The mask drops the
// file type bits and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The iterator also yields names that start with a dot, so a leftover temporary file would show up
// here. Its order is unspecified; callers compare a single name or just the count.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(WriteFileAtomic, WritesReplacesAndSetsTheModeLeavingNoTemporaryFile) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "first").has_value());
  EXPECT_EQ(read_file_bytes(target), "first");
  EXPECT_EQ(mode_of(target), 0644u);

  // The length is given because the zero byte would otherwise end the string after "a". The
  // content must go through as bytes, not as text.
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(write_file_atomic(target, binary, 0600).has_value());
  EXPECT_EQ(read_file_bytes(target), binary);
  EXPECT_EQ(mode_of(target), 0600u);

  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(read_file_bytes(target), "");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
}

TEST(WriteFileAtomic, ConcurrentWritersLeaveOneWholeVersion) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "state.json";
  std::set<std::string> versions;
  for (int t = 0; t < 8; ++t) {
    // Length and letter together identify the writer and the round: t = 3, n = 4 gives 1304 times
    // 'd'. A cut or mixed file therefore matches none of the 80 versions.
    for (int n = 0; n < 10; ++n) versions.insert(std::string(1000 + t * 100 + n, char('a' + t)));
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; n < 10; ++n) {
        // Relative and absolute spellings of one target share its lock.
        const fs::path p = n % 2 ? target : tmp.path() / "." / "state.json";
        ASSERT_TRUE(write_file_atomic(p, std::string(1000 + t * 100 + n, char('a' + t))));
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_TRUE(versions.contains(read_file_bytes(target)));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomic, FailuresAnswerTheSystemTextAndLeaveNothingBehind) {
  TempFolder tmp;
  auto missing = write_file_atomic(tmp.path() / "no" / "such" / "file.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  fs::create_directory(tmp.path() / "folder");
  // A plain file cannot be renamed over a folder, so the write fails after its temporary file was
  // made. That file must be gone again, and the folder untouched.
  auto onto_folder = write_file_atomic(tmp.path() / "folder", "x");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(tmp.path() / "folder"));
}

TEST(WriteFileAtomic, DetailedFailuresTellTheStepAndTheTemporaryName) {
  TempFolder tmp;
  auto missing = write_file_atomic_detailed(tmp.path() / "no" / "file.json", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, AtomicWriteError::Step::Temporary);
  // The path of the temporary file is reported even though it could not be created. It lies in the
  // target's own folder, because a rename only works within one file system.
  EXPECT_EQ(missing.error().temp_path.parent_path(), tmp.path() / "no");
  // The process id keeps writers in different processes apart. What follows the last dot is left
  // unchecked.
  EXPECT_TRUE(missing.error().temp_path.filename().string().starts_with(
      ".file.json.zelk-tmp." + std::to_string(::getpid()) + "."));

  fs::create_directory(tmp.path() / "folder");
  fs::create_directory(tmp.path() / "folder" / "inside");
  // The folder is not empty this time, and the answer is still "Is a directory": the temporary
  // file was written, and only the last step, putting it in place, failed.
  auto onto_folder = write_file_atomic_detailed(tmp.path() / "folder", "x");
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().step, AtomicWriteError::Step::Finalize);
  EXPECT_EQ(onto_folder.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
}

TEST(WriteFileAtomicChunks, WritesEveryChunkOrLeavesTheOldFileWhole) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "vectors.json";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  // The maker answers whether the content is complete, and && stops it at the first chunk that
  // could not be written. The empty chunk must count as written, or the whole write would be given
  // up.
  const auto three_chunks = [](const ContentWriter& write) {
    return write("a") && write(std::string(100000, 'b')) && write("");
  };
  ASSERT_TRUE(write_file_atomic_chunks(target, three_chunks, 0600));
  EXPECT_EQ(read_file_bytes(target), "a" + std::string(100000, 'b'));
  EXPECT_EQ(mode_of(target), 0600u);

  // A maker that gives up half way leaves the last whole version and no temporary file.
  auto given_up = write_file_atomic_chunks(
      target, [](const ContentWriter& write) { return write("half") && false; });
  ASSERT_FALSE(given_up);
  // The write of "half" succeeded, so no system call supplied this error: a maker that answers
  // false is reported as ECANCELED.
  EXPECT_EQ(given_up.error(), "Operation canceled (os error 125)");
  EXPECT_EQ(read_file_bytes(target), "a" + std::string(100000, 'b'));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"vectors.json"});

  auto missing = write_file_atomic_chunks(tmp.path() / "no" / "file.json", three_chunks);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(WriteFileExclusive, NeverReplacesAndLeavesNoTemporaryFile) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "shot.png";
  ASSERT_TRUE(write_file_exclusive(target, std::string("first\0bytes", 11), 0600));
  EXPECT_EQ(read_file_bytes(target), std::string("first\0bytes", 11));
  EXPECT_EQ(mode_of(target), 0600u);
  auto second = write_file_exclusive(target, "second");
  ASSERT_FALSE(second);
  // The error is the bare errno value here, not a text, so a caller can tell a taken name from
  // other failures.
  EXPECT_EQ(second.error(), EEXIST);
  EXPECT_EQ(read_file_bytes(target), std::string("first\0bytes", 11));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"shot.png"});
  EXPECT_EQ(write_file_exclusive(tmp.path() / "missing" / "x", "x").error(), ENOENT);

  // Of many writers of one name exactly one wins.
  std::atomic<int> won{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      if (write_file_exclusive(tmp.path() / "race", std::to_string(i))) ++won;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(won.load(), 1);
  // The two names are shot.png and race: the seven losers left no temporary files either.
  EXPECT_EQ(names_in(tmp.path()).size(), 2u);
}

TEST(CreatePrivateDirs, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  TempFolder tmp;
  fs::create_directory(tmp.path() / "shared");
  // Set explicitly, since the mode create_directory gives depends on the umask.
  fs::permissions(tmp.path() / "shared", fs::perms(0755));
  // A umask that strips the owner's write bit: the code must still end with 0700.
  const mode_t old_mask = ::umask(0277);
  // Under this umask a plain mkdir with 0700 yields 0500, and an ordinary user could then not
  // create "host" inside "zelk". The mode of each new folder has to be corrected before the next
  // one is made.
  auto made = create_private_dirs(tmp.path() / "shared" / "zelk" / "host");
  ::umask(old_mask);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(mode_of(tmp.path() / "shared"), 0755u);
  EXPECT_EQ(mode_of(tmp.path() / "shared" / "zelk"), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "shared" / "zelk" / "host"), 0700u);
  EXPECT_TRUE(create_private_dirs(tmp.path() / "shared" / "zelk" / "host").has_value());

  std::ofstream(tmp.path() / "plain") << "x";
  // The parent exists but is a plain file, so nothing can be created below it.
  auto blocked = create_private_dirs(tmp.path() / "plain" / "below");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(KnownFolders, FollowTheEnvironment) {
  // test_main gives this process fresh HOME, XDG_* and TMPDIR values.
  const fs::path home = std::getenv("HOME");
  EXPECT_EQ(config_home(), fs::path(std::getenv("XDG_CONFIG_HOME")));
  EXPECT_EQ(data_home(), fs::path(std::getenv("XDG_DATA_HOME")));
  EXPECT_EQ(temp_dir(), fs::path(std::getenv("TMPDIR")));
  EXPECT_EQ(host_data_dir(), config_home() / "zelk" / "host");
  EXPECT_EQ(app_data_dir(), config_home() / "zelk");

  // Copied into strings, because the pointers getenv returns may no longer be valid once the
  // environment changes. The copies are put back at the end for the tests that follow.
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  const std::string tmpdir = std::getenv("TMPDIR");
  unsetenv("XDG_CONFIG_HOME");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // relative values do not count
  unsetenv("TMPDIR");
  EXPECT_EQ(config_home(), home / ".config");
  EXPECT_EQ(data_home(), home / ".local" / "share");
  EXPECT_EQ(temp_dir(), fs::path("/tmp"));
  // The fallback of config_home must carry through to the folders built on it.
  EXPECT_EQ(host_data_dir(), home / ".config" / "zelk" / "host");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("TMPDIR", tmpdir.c_str(), 1);
}

// Each test gets a temporary folder of its own, also when the tests share one process.
class PrivateTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line overwrites it. TMPDIR has to be set, as a null pointer
    // cannot be assigned to a string.
    saved_ = std::getenv("TMPDIR");
    setenv("TMPDIR", fresh_.path().c_str(), 1);
  }
  // Runs before the fixture's members are destroyed, so TMPDIR stops naming fresh_ while that
  // object still exists.
  void TearDown() override { setenv("TMPDIR", saved_.c_str(), 1); }
  // The folder private_temp_dir should pick when XDG_RUNTIME_DIR is unset; effective user id 1000
  // gives "zelk-1000".
  fs::path expected() const { return fresh_.path() / ("zelk-" + std::to_string(::geteuid())); }

 private:
  TempFolder fresh_;
  std::string saved_;
};

TEST_F(PrivateTempDir, IsCreatedPrivateAndReused) {
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, expected());
  EXPECT_EQ(mode_of(*dir), 0700u);
  EXPECT_EQ(private_temp_dir(), dir);
}

TEST_F(PrivateTempDir, OurOwnFolderWithLooseModeIsTightened) {
  ASSERT_TRUE(fs::create_directory(expected()));
  // Set in a step of its own, because the umask would normally strip write bits from a folder as
  // it is created.
  fs::permissions(expected(), fs::perms(0777));
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(mode_of(*dir), 0700u);
}

TEST_F(PrivateTempDir, SymbolicLinkIsRefused) {
  TempFolder elsewhere;
  // Differs from 0700 on purpose: a chmod that followed the link would change it and be caught by
  // the last check.
  fs::permissions(elsewhere.path(), fs::perms(0755));
  fs::create_directory_symlink(elsewhere.path(), expected());
  auto dir = private_temp_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(),
            "refusing temporary folder " + expected().string() + ": it is a symbolic link");
  EXPECT_EQ(mode_of(elsewhere.path()), 0755u);  // the link's target was not touched
}

TEST_F(PrivateTempDir, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_TRUE(fs::create_directory(expected()));
  // The owner only has to differ from the effective user, which is root at this point.
  ASSERT_EQ(::chown(expected().c_str(), 65534, 65534), 0);
  auto dir = private_temp_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(),
            "refusing temporary folder " + expected().string() + ": it is owned by another user");
}

TEST_F(PrivateTempDir, PlainFileInThePlaceIsRefused) {
  std::ofstream(expected()) << "x";
  auto dir = private_temp_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("Not a directory"), std::string::npos) << dir.error();
}

TEST_F(PrivateTempDir, RuntimeDirWinsWhenSet) {
  TempFolder runtime_dir;
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  auto dir = private_temp_dir();
  // Unset before the assertions, since a failing ASSERT leaves the test at once and the variable
  // would then steer later tests away from TMPDIR.
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The runtime folder is used as it is, with no "zelk-" folder inside, and the place under TMPDIR
  // is not even created.
  EXPECT_EQ(*dir, runtime_dir.path());
  EXPECT_FALSE(fs::exists(expected()));
}

}  // namespace
}  // namespace zelk::runtime
