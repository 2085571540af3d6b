// The SFTP, SCP and remote terminal operations on one connected session against a real sshd:
// what the commands cannot show from outside (the read maximum, the terminal's parameters,
// the poisoned session lock) and the listing order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ssh/remote_pty.h"
#include "ssh/scp.h"
#include "ssh/session_use.h"
#include "ssh/sftp.h"
#include "ssh/ssh_servers.h"
#include "support/temp_folder.h"

namespace zelk::ssh {
namespace {

namespace fs = std::filesystem;

// Every test gets its own keys, sshd and connected session, so one that poisons or drops its
// session cannot disturb another.
class RemoteOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keys come first because the server's configuration names them, and the host key is
    // recorded under the server's port before the connect looks for it.
    keys_ = testing::TestKeys::make(folder_.path() / "keys");
    server_ = std::make_unique<testing::SshdServer>(keys_);
    // A fatal failure in SetUp makes the framework skip the test body, which could not run without
    // a session.
    ASSERT_TRUE(server_->ok()) << "sshd did not start";
    testing::add_known_host(server_->port(), keys_.host_key);
    auto session =
        connect_ssh_session(SshConnectConfig{.host = "127.0.0.1",
                                             .port = static_cast<std::uint16_t>(server_->port()),
                                             .username = testing::current_user_name(),
                                             .auth = KeyAuth{.key_path = keys_.user_key.string()},
                                             .timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(session) << session.error().to_string();
    session_.emplace(std::move(*session));
  }

  // Everything the terminal prints until its shell ends, within 10 s.
  static std::string drain(const RemotePty& pty) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // An empty result can mean that nothing has arrived yet or that the shell is gone, so only
      // an empty read leads to the question whether the terminal has ended. Asking earlier could
      // drop output that is still waiting.
      auto bytes = read_remote_pty_blocking(pty, 4096);
      EXPECT_TRUE(bytes) << bytes.error().to_string();
      // The expectation above records a failure but does not leave the loop, and the result holds
      // no bytes to append.
      if (!bytes) break;
      out += *bytes;
      if (bytes->empty()) {
        if (remote_pty_ended(pty)) break;
        // The wait is short so that the deadline is checked again even if the terminal stays
        // silent.
        wait_for_remote_pty_input(pty, std::chrono::milliseconds(50));
      }
    }
    return out;
  }

  // Members are destroyed in reverse order: the session closes while its server still runs, and
  // the folder with the keys goes last.
  testing::TempFolder folder_;
  testing::TestKeys keys_;
  std::unique_ptr<testing::SshdServer> server_;
  std::optional<SshSession> session_;
};

TEST(SftpListingOrder, FoldersFirstThenLowerCaseNames) {
  struct Case {
    std::vector<std::pair<std::string, bool>> given;  // name, is a folder
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{"b", false}, {"A", false}, {"z", true}}, {"z", "A", "b"}},
      // A proper prefix first; non-ASCII letters fold too (É before f, as é sorts after e).
      {{{"abc", false}, {"ab", false}, {"f", false}, {"\xC3\x89t\xC3\xA9", false}, {"e", false}},
       {"ab", "abc", "e", "f", "\xC3\x89t\xC3\xA9"}},
      // Equal keys keep the server's order.
      {{{"X", false}, {"x", false}, {"y", true}, {"Y", true}}, {"y", "Y", "X", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<SftpDirEntry> entries;
    for (const auto& [name, folder] : c.given) {
      SftpDirEntry entry;
      entry.name = name;
      entry.path = "/" + name;
      entry.is_dir = folder;
      entries.push_back(std::move(entry));
    }
    // In the first case z leads as a folder, then A comes before b because they compare as a and
    // b. The names themselves keep their case.
    sort_sftp_entries(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(RemoteOpsTest, ReadStopsAtTheMaximum) {
  const fs::path file = folder_.path() / "five";
  std::ofstream(file) << "hello";
  // A maximum of 3 cuts "hello" to "hel" without an error, and one beyond the file's size returns
  // just its five bytes.
  const std::pair<std::size_t, std::string> cases[] = {{0, ""}, {3, "hel"}, {100, "hello"}};
  for (const auto& [max, expected] : cases) {
    auto read = sftp_read_file(*session_, file.string(), max);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, expected) << max;
  }
  auto missing = sftp_read_file(*session_, (folder_.path() / "none").string(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "SCP error: open " + (folder_.path() / "none").string() + ": [SFTP(2)] no such file");
}

TEST_F(RemoteOpsTest, TerminalRunsAShellWithTheRequestedSize) {
  auto pty = open_remote_pty_blocking(*session_, PtyConfig{});
  ASSERT_TRUE(pty) << pty.error().to_string();
  EXPECT_EQ(pty->config().term, "xterm-256color");
  // A read before any output is no failure, and a maximum of 0 still reads into one byte.
  auto early = read_remote_pty_blocking(*pty, 0);
  ASSERT_TRUE(early) << early.error().to_string();
  EXPECT_LE(early->size(), 1u);

  // The terminal outlives the session handle it was opened from.
  session_.reset();
  // The terminal may echo the typed line, but that echo holds "size_$(stty", not "size_24x80".
  // Finding the latter proves that the shell ran the command. stty prints rows before columns, and
  // the exit lets drain finish.
  const std::string line = "echo \"size_$(stty size | tr ' ' x)_$TERM\"\nexit\n";
  auto wrote = write_remote_pty_blocking(*pty, line);
  ASSERT_TRUE(wrote) << wrote.error().to_string();
  EXPECT_EQ(*wrote, line.size());
  const std::string out = drain(*pty);
  EXPECT_NE(out.find("size_24x80_xterm-256color"), std::string::npos) << out;
  EXPECT_TRUE(remote_pty_ended(*pty));
  // Reading after the end is a success with no bytes.
  auto after = read_remote_pty_blocking(*pty, 100);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(RemoteOpsTest, AnOperationThatThrowsPoisonsTheSession) {
  // The exception leaves the operation while the session is in use; run_ssh_job turns it into an
  // error, and the session stays marked as unusable.
  auto crashed = run_ssh_job([&]() -> SshResult<void> {
    return with_blocking_session(
        *session_, [](LIBSSH2_SESSION*) -> SshResult<void> { throw std::runtime_error("boom"); });
  });
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().to_string(), "Task join error: boom");

  const std::string poisoned = "Internal error: SSH session lock poisoned";
  // SFTP, SCP and terminal calls must all refuse the session with the same text. The mode 420 is
  // 0644 in decimal.
  EXPECT_EQ(sftp_stat(*session_, "/").error().to_string(), poisoned);
  EXPECT_EQ(scp_upload_blocking(*session_, "/tmp/x", 420, "x").error().to_string(), poisoned);
  EXPECT_EQ(open_remote_pty_blocking(*session_, PtyConfig{}).error().to_string(), poisoned);
}

TEST_F(RemoteOpsTest, UploadOfNothingMakesAnEmptyFile) {
  const fs::path file = folder_.path() / "empty";
  auto sent = scp_upload_blocking(*session_, file.string(), 0600, "");
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, 0u);
  EXPECT_EQ(fs::file_size(file), 0u);
  auto back = scp_download_blocking(*session_, file.string(), 10);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->data, "");
  // Only the permission bits are compared, as the mode may also carry the file type.
  EXPECT_EQ(back->mode & 0777u, 0600u);
}

}  // namespace
}  // namespace zelk::ssh
