/*
 * Tests registering a program to start at login, through a systemd user service or a marked
 * crontab line, and the texts written for each. The fixture replaces PATH with a folder of fake
 * programs, so the fakes a test adds decide which mechanism is detected. Installing, asking and
 * removing then work on the unit file or on the fake's crontab.txt, which the tests read back.
 * Fakes must be added before the first call that runs them.
 */
#include "platform/login_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "runtime/files.h"
#include "support/host_folders.h"
#include "support/login_start_fakes.h"
#include "support/temp_folder.h"

namespace zelk::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Only the stand-ins are on PATH, so the real user manager and crontab are out of reach.
struct LoginStartFixture : ::testing::Test {
  // Declared before `fakes`, whose folder is built from this one's path: members are initialised
  // in this order.
  testing::TempFolder folder;
  testing::FakePrograms fakes{folder.path() / "bin"};
  // The 1 overwrites the inherited PATH. This runs before each test body, as each test has a
  // temporary folder of its own.
  void SetUp() override { setenv("PATH", fakes.folder().c_str(), 1); }
  std::string crontab() const { return read_file_bytes(fakes.folder() / "crontab.txt"); }
};

TEST(LoginStartTexts, QuoteThePathForEachReader) {
  const std::string exe = "/opt/my app/50%$HOME\"x\\y";
  // systemd expands % and $ in ExecStart, so both are doubled, while the quote and the backslash
  // get a backslash: 50%$HOME becomes 50%%$$HOME.
  EXPECT_NE(systemd_unit_text(exe, "--daemon")
                .find("\nExecStart=\"/opt/my app/50%%$$HOME\\\"x\\\\y\" --daemon\n"),
            std::string::npos);
  // The shell has no escape inside single quotes, so it's becomes it'\''s: close, escaped quote,
  // reopen. Cron turns a bare % into a newline, hence 50\%.
  EXPECT_EQ(crontab_line("/opt/it's 50%/zelk-host", "--daemon"),
            "@reboot '/opt/it'\\''s 50\\%/zelk-host' --daemon # zelk-zelkd");
  EXPECT_NE(systemd_unit_text(exe, "--daemon").find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(systemd_unit_text(exe, "--daemon").find("WantedBy=default.target\n"),
            std::string::npos);
}

TEST_F(LoginStartFixture, SystemdUserServiceIsWrittenEnabledAndRemoved) {
  testing::add_systemctl_user(fakes);
  testing::add_crontab(fakes);  // never used while the user manager answers
  const auto mechanism = detect_login_start_mechanism();
  ASSERT_EQ(mechanism, LoginStartMechanism::SystemdUser);
  EXPECT_EQ(login_start_mechanism_name(mechanism), "systemd-user");
  EXPECT_FALSE(login_start_installed(mechanism));
  ASSERT_TRUE(install_login_start(mechanism, "/opt/zelk-host", "--daemon"));
  // Installing again over an existing service must succeed as well.
  ASSERT_TRUE(install_login_start(mechanism, "/opt/zelk-host", "--daemon"));
  const auto unit = runtime::config_home() / "systemd" / "user" / "zelk-zelkd.service";
  EXPECT_EQ(systemd_unit_path(), unit);
  EXPECT_NE(read_file_bytes(unit).find("ExecStart=\"/opt/zelk-host\" --daemon"), std::string::npos);
  EXPECT_EQ(fakes.last_args("systemctl"),
            (std::vector<std::string>{"--user", "enable", "--now", "zelk-zelkd.service"}));
  EXPECT_TRUE(login_start_installed(mechanism));
  EXPECT_EQ(remove_login_start(mechanism), true);
  EXPECT_FALSE(fs::exists(unit));
  // The value tells whether there was anything to remove: true the first time, false once the unit
  // is gone, which is not an error.
  EXPECT_EQ(remove_login_start(mechanism), false);
  EXPECT_FALSE(fs::exists(fakes.folder() / "crontab.txt"));
}

TEST_F(LoginStartFixture, FailedEnableReportsItsStandardError) {
  testing::add_systemctl_user(fakes, "Failed to enable unit: Access denied");
  const auto done =
      install_login_start(LoginStartMechanism::SystemdUser, "/opt/zelk-host", "--daemon");
  ASSERT_FALSE(done);
  // systemctl did run and then failed, which callers can tell apart from a program that could not
  // be started.
  EXPECT_FALSE(done.error().not_started);
  EXPECT_EQ(done.error().message, "Failed to enable unit: Access denied");
}

TEST_F(LoginStartFixture, CrontabKeepsTheUsersOtherLines) {
  testing::add_systemctl_without_user_manager(fakes);
  testing::add_crontab(fakes);
  ASSERT_EQ(detect_login_start_mechanism(), LoginStartMechanism::Crontab);
  const auto mechanism = LoginStartMechanism::Crontab;
  // A user without a crontab gets one with only our line.
  ASSERT_TRUE(install_login_start(mechanism, "/opt/zelk-host", "--daemon"));
  EXPECT_EQ(crontab(), "@reboot '/opt/zelk-host' --daemon # zelk-zelkd\n");
  // The nightly job has a # comment of its own, which must not be taken for the mark ending our
  // line.
  write_file_bytes(fakes.folder() / "crontab.txt", "MAILTO=me\n0 * * * * backup # nightly\n");
  ASSERT_TRUE(install_login_start(mechanism, "/opt/zelk-host", "--daemon"));
  // Our line is recognised although its path differs: /new/zelk-host replaces the /opt one instead
  // of adding a second line.
  ASSERT_TRUE(install_login_start(mechanism, "/new/zelk-host", "--daemon"));
  EXPECT_EQ(
      crontab(),
      "MAILTO=me\n0 * * * * backup # nightly\n@reboot '/new/zelk-host' --daemon # zelk-zelkd\n");
  EXPECT_TRUE(login_start_installed(mechanism));
  EXPECT_EQ(remove_login_start(mechanism), true);
  EXPECT_EQ(crontab(), "MAILTO=me\n0 * * * * backup # nightly\n");
  EXPECT_FALSE(login_start_installed(mechanism));
  EXPECT_EQ(remove_login_start(mechanism), false);
}

TEST_F(LoginStartFixture, UnreadableCrontabIsNeverReplaced) {
  testing::add_systemctl_without_user_manager(fakes);
  fakes.add({.name = "crontab", .err = "crontab: permission denied\n", .exit_code = 1});
  const auto done = install_login_start(LoginStartMechanism::Crontab, "/opt/zelk-host", "--daemon");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "crontab: permission denied\n");
  // The last call is still the listing, so nothing was written after it failed; a write would have
  // lost the lines that could not be read.
  EXPECT_EQ(fakes.last_args("crontab"), (std::vector<std::string>{"-l"}));
}

TEST_F(LoginStartFixture, NeitherMechanismLeavesItToTheCaller) {
  testing::add_systemctl_without_user_manager(fakes);
  // No crontab fake was added, so neither way is available on PATH.
  EXPECT_EQ(detect_login_start_mechanism(), LoginStartMechanism::None);
  EXPECT_EQ(login_start_mechanism_name(LoginStartMechanism::None), "host");
  EXPECT_FALSE(login_start_installed(LoginStartMechanism::None));
  // Without even systemctl the answer is the same.
  fs::remove(fakes.folder() / "systemctl");
  EXPECT_EQ(detect_login_start_mechanism(), LoginStartMechanism::None);
  EXPECT_EQ(remove_login_start(LoginStartMechanism::None), false);
}

TEST(RunningExecutable, IsThisTestProgram) {
  const auto path = running_executable_path();
  ASSERT_TRUE(path);
  // Tied to the name of the test binary, so renaming that target means changing this too.
  EXPECT_TRUE(path->ends_with("platform_tests"));
}

}  // namespace
}  // namespace zelk::platform
