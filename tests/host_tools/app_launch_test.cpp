// zelk_app_open: the replies for bad input, the PATH search, and a started program that
// keeps off the host's standard streams and is reaped.
#include "host_tools/app_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/detached_launch.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace zelk::host_tools {
namespace {

using zelk::testing::read_file_bytes;

namespace fs = std::filesystem;
using Json = nlohmann::json;

// For calls that must answer with JSON. A refusal with "ok": false is such an answer too; an error
// result fails the expectation and gives a null Json. Tests that look at the error itself call
// open_application directly.
Json open_app(const Json& args) {
  auto reply = open_application(args);
  EXPECT_TRUE(reply) << args << ": " << reply.error();
  return reply ? Json::parse(*reply) : Json();
}

void write_program(const fs::path& file, const std::string& script) {
  fs::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement. That matters to the callers,
  // since Linux refuses to execute a file that is still open for writing.
  std::ofstream(file, std::ios::binary) << script;
  fs::permissions(file, fs::perms::owner_all);
}

// PATH belongs to the whole process, so each test gets it back as it was, whether the test
// replaced it or unset it. A PATH that was not set at all comes back as an empty one.
class AppLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    old_path_ = path ? path : "";
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  void use_path(const std::string& value) { setenv("PATH", value.c_str(), 1); }

  zelk::testing::TempFolder folder_;
  std::string old_path_;
};

TEST_F(AppLaunch, RefusesWhatIsNotAnApplicationName) {
  // A bundle_id decides the reply even when a usable name comes with it, and it is echoed without
  // its surrounding blanks.
  EXPECT_EQ(open_app({{"name", "notepad"}, {"bundle_id", " com.example.app "}}),
            (Json{{"ok", false},
                  {"error", "macos_only"},
                  {"bundle_id", "com.example.app"},
                  {"message", "bundle_id resolution is macOS-only; pass `name` on Windows."}}));
  const Json missing = {
      {"ok", false}, {"error", "invalid_arguments"}, {"message", "Provide name or bundle_id."}};
  EXPECT_EQ(open_app({{"name", "   "}}), missing);
  // A name that is not a string counts as absent, just like one made of blanks.
  EXPECT_EQ(open_app({{"name", 5}, {"bundle_id", "  "}}), missing);
  // The explicit length 5 keeps the NUL inside the last name; built from the literal alone, the
  // string would end after "tr". The name must come back whole in the reply.
  for (const std::string& name : std::vector<std::string>{"a/b", "C:\\Tools\\app.exe", "tools/app",
                                                          std::string("tr\0ue", 5)}) {
    const Json refused = open_app({{"name", name}});
    EXPECT_EQ(refused["error"], "invalid_arguments") << name;
    EXPECT_EQ(refused["message"], "name must be an application name, not a path.");
    EXPECT_EQ(refused["name"], name);
  }
  // "app" is accepted as another key for the name, while the reply still calls it "name".
  EXPECT_EQ(open_app({{"app", "no-such-program-zelk"}}),
            (Json{{"ok", false}, {"error", "app_not_found"}, {"name", "no-such-program-zelk"}}));
  // Without PATH there is no built-in list of folders to fall back on, so even "true" is not
  // found.
  unsetenv("PATH");
  EXPECT_EQ(open_app({{"name", "true"}})["error"], "app_not_found");
}

TEST_F(AppLaunch, FindsTheNameThenItsExeFormFolderByFolder) {
  const fs::path first = folder_.path() / "first";
  const fs::path second = folder_.path() / "second";
  write_program(second / "tool", "#!/bin/sh\nexit 0\n");
  write_program(first / "tool.exe", "#!/bin/sh\nexit 0\n");
  write_program(second / "other.EXE", "#!/bin/sh\nexit 0\n");
  fs::create_directories(first / "dir");
  // The leading colon makes an empty first entry, which must not disturb the search of the two
  // real folders.
  use_path(":" + first.string() + ":" + second.string());

  // The bare name is tried before the ".exe" form in each folder, folder by folder.
  EXPECT_EQ(open_app({{"name", " tool "}}),
            (Json{{"ok", true}, {"name", "tool"}, {"path", (first / "tool.exe").string()}}));
  // With both forms now in the first folder the bare name wins. Before this, "tool.exe" there was
  // chosen although the bare "tool" existed in the second folder.
  write_program(first / "tool", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(open_app({{"name", "tool"}})["path"], (first / "tool").string());
  // A name already ending in ".exe" is tried as it is; a folder is no program.
  EXPECT_EQ(open_app({{"name", "other.EXE"}})["path"], (second / "other.EXE").string());
  EXPECT_EQ(open_app({{"name", "dir"}})["error"], "app_not_found");
}

TEST_F(AppLaunch, TrueStartsAndAnswersItsPath) {
  const Json reply = open_app({{"name", "true"}});
  EXPECT_EQ(reply["ok"], true);
  // Compares the file name alone, because the folder that holds "true" differs between systems.
  EXPECT_TRUE(fs::path(reply["path"].get<std::string>()).filename() == "true") << reply;
}

TEST_F(AppLaunch, ProgramThatCannotStartIsAnError) {
  write_program(folder_.path() / "bin" / "broken", "not a program");
  // Takes away the execute bit that write_program set. The search still finds the file, so the
  // failure comes from the launch and is an error result, not an "app_not_found" reply.
  fs::permissions(folder_.path() / "bin" / "broken",
                  fs::perms::owner_read | fs::perms::owner_write);
  use_path((folder_.path() / "bin").string());
  auto reply = open_application({{"name", "broken"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "launch " + (folder_.path() / "bin" / "broken").string() +
                               ": Permission denied (os error 13)");
}

// The launched program prints on both streams, then reports its standard streams and
// session. The test's own standard output and error are a pipe meanwhile: with the host's
// streams inherited, the printing would land there.
TEST_F(AppLaunch, LaunchedProgramWritesNothingToTheHostAndIsReaped) {
  const fs::path report = folder_.path() / "report.txt";
  // The script writes five lines: the targets of descriptors 0, 1 and 2, the session id (field 6
  // of /proc/PID/stat) and its own process id. It writes to a ".tmp" file and renames it, so the
  // report is complete as soon as it exists. The two echo lines come first, so stray output would
  // be in the pipe before the report appears.
  write_program(folder_.path() / "bin" / "chatty",
                "#!/bin/sh\n"
                "echo STRAY-OUT\necho STRAY-ERR >&2\n"
                "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
                "e=$(readlink /proc/$$/fd/2)\n"
                "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                "printf '%s\\n%s\\n%s\\n%s\\n%s\\n' \"$i\" \"$o\" \"$e\" \"$s\" \"$$\" > '" +
                    report.string() +
                    ".tmp'\n"
                    "mv '" +
                    report.string() + ".tmp' '" + report.string() + "'\n");
  // The script calls readlink, cut and mv, so the system folders stay on PATH behind the test's
  // own.
  use_path((folder_.path() / "bin").string() + ":/usr/bin:/bin");

  int channel[2];
  // O_NONBLOCK keeps the later read from hanging when nothing was printed and some process still
  // holds the write end. O_CLOEXEC covers these two descriptors only: copies made by dup2 do not
  // carry it, so a program that inherited streams 1 and 2 would reach the pipe.
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC | O_NONBLOCK), 0);
  // Text still buffered would otherwise be flushed into the pipe and be counted as stray output.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(channel[1], 1);
  ::dup2(channel[1], 2);
  // Nothing is asserted until the real streams are back, since a failure message printed here
  // would go into the pipe, and an early return would leave the streams redirected.
  auto reply = open_application({{"name", "chatty"}});
  const bool reported = zelk::testing::wait_until([&] { return fs::exists(report); });
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(channel[1]);
  char stray[256];
  // The result is 0 when no writer is left and -1 when one is left but wrote nothing. Both mean no
  // stray output, hence the check for at most 0 below.
  const ssize_t n = ::read(channel[0], stray, sizeof stray);
  ::close(channel[0]);

  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(Json::parse(*reply)["ok"], true);
  ASSERT_TRUE(reported);
  EXPECT_LE(n, 0) << "stray output on the host's streams: " << std::string(stray, n > 0 ? n : 0);

  // The lines are read in the order the script's printf wrote them.
  std::istringstream lines(read_file_bytes(report));
  std::string in, out, err, session, pid;
  std::getline(lines, in);
  std::getline(lines, out);
  std::getline(lines, err);
  std::getline(lines, session);
  std::getline(lines, pid);
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  // A process whose session id equals its process id is the leader of that session.
  EXPECT_EQ(session, pid) << "the program leads a session of its own";
  // Reaped: no zombie stays behind under its id.
  EXPECT_TRUE(zelk::testing::wait_until([&] { return !fs::exists("/proc/" + pid); }));
}

}  // namespace
}  // namespace zelk::host_tools
