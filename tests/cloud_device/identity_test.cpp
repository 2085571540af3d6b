// The device's identity files and its secret in the credential store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "agent_state/state.h"
#include "cloud_device/identity.h"
#include "cloud_device/state.h"
#include "support/temp_folder.h"

namespace zelk::cloud_device {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given. The temporary stream is destroyed at the end of the
// statement, so the file is closed before the caller reads it back.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Each test works in a temporary folder of its own. Members are initialised in declaration order
// and destroyed in reverse, so data_ has to stay first: the other two are opened from its path.
class DeviceIdentity : public ::testing::Test {
 protected:
  fs::path folder() { return device_->folder; }

  testing::TempFolder data_;
  std::shared_ptr<agent_state::AgentHostState> state_ =
      agent_state::open_agent_host_state(data_.path() / "credentials").value();
  std::shared_ptr<CloudDeviceState> device_ = read_cloud_device_enabled(data_.path());
};

// The text is trimmed, then compared with regard to case: " true " counts while "Yes" does not. A
// byte that is not valid UTF-8 reads as off, not as an error.
TEST_F(DeviceIdentity, EnabledFlagReadsOnlyItsThreeWords) {
  for (const auto& [text, enabled] : std::vector<std::pair<std::string, bool>>{
           {"yes\n", true}, {"1", true}, {" true ", true}, {"Yes", false}, {"on", false},
           {"2", false}, {"\xff", false}}) {
    write_file(folder() / kEnabledFile, text);
    // The flag is read afresh from disk each round; device_ was filled before these files were
    // written.
    EXPECT_EQ(read_cloud_device_enabled(data_.path())->enabled.load(), enabled) << text;
  }
  // Switching off writes "0" and keeps the file. Any word outside the accepted three would read as
  // off too, so the exact text is checked here.
  write_cloud_device_enabled(folder(), false);
  EXPECT_EQ(read_trimmed_file(folder() / kEnabledFile), "0");
}

TEST_F(DeviceIdentity, IdIsTrimmedOrMadeOnce) {
  write_file(folder() / kIdFile, "  abc \n");
  EXPECT_EQ(load_or_create_device_id(folder()), "abc");
  // A file of blanks counts as having no id, so the next load makes one. Loading again must return
  // the same value, which shows that the new id was stored.
  write_file(folder() / kIdFile, "   ");
  const std::string made = load_or_create_device_id(folder());
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(load_or_create_device_id(folder()), made);
  EXPECT_NE(rotate_device_id(folder(), *state_), made);
}

// A status request and the link's first report may both be the first to need the id.
TEST_F(DeviceIdentity, FirstUsesAtOnceAgreeOnTheStoredId) {
  constexpr int kUsers = 8;
  std::vector<std::string> ids(kUsers);
  std::latch start(kUsers);
  std::vector<std::thread> users;
  for (int i = 0; i < kUsers; ++i) {
    users.emplace_back([&, i] {
      // No thread goes on until all eight have arrived, so the calls below overlap instead of
      // running one after the other.
      start.arrive_and_wait();
      // The vector already has its full size and each thread writes only its own element, so no
      // lock is needed. The joins below come before any element is read.
      ids[static_cast<std::size_t>(i)] = load_or_create_device_id(folder());
    });
  }
  for (auto& user : users) user.join();
  const auto stored = read_trimmed_file(folder() / kIdFile);
  ASSERT_TRUE(stored);
  for (const auto& id : ids) EXPECT_EQ(id, *stored);
}

TEST_F(DeviceIdentity, FolderAndFilesAreTheUsersAloneAlsoWhenAnOlderHostLeftThemOpen) {
  // symlink_status reports on the entry itself, so a link put in place of a file would not pass
  // with its target's mode.
  auto mode = [](const fs::path& path) { return fs::symlink_status(path).permissions(); };
  const auto file_mode = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(folder()), fs::perms::owner_all);
  const std::string id = load_or_create_device_id(folder());
  write_cloud_device_enabled(folder(), true);
  EXPECT_EQ(mode(folder() / kIdFile), file_mode);
  EXPECT_EQ(mode(folder() / kEnabledFile), file_mode);

  // Opened again after an older host: tightened in place, contents kept.
  fs::permissions(folder(), fs::perms(0755));
  fs::permissions(folder() / kIdFile, fs::perms(0644));
  // 0444 lacks the owner's write bit, so tightening has to set the exact mode: only taking bits
  // away would leave 0400, not the expected 0600.
  fs::permissions(folder() / kEnabledFile, fs::perms(0444));
  EXPECT_TRUE(read_cloud_device_enabled(data_.path())->enabled.load());
  EXPECT_EQ(mode(folder()), fs::perms::owner_all);
  EXPECT_EQ(mode(folder() / kIdFile), file_mode);
  EXPECT_EQ(mode(folder() / kEnabledFile), file_mode);
  EXPECT_EQ(load_or_create_device_id(folder()), id);

  rotate_device_id(folder(), *state_);
  EXPECT_EQ(mode(folder() / kIdFile), file_mode);
}

// Surrounding blanks do not count towards the length: the first secret has 15 bytes and reads as
// none, the second has 16 once trimmed and is returned without its blanks.
TEST_F(DeviceIdentity, SecretLivesInTheStoreAndCountsFromSixteenBytes) {
  EXPECT_FALSE(read_device_secret(folder(), *state_));
  write_device_secret(*state_, "fifteen-chars-x");
  EXPECT_FALSE(read_device_secret(folder(), *state_));
  write_device_secret(*state_, " sixteen-chars-xy ");
  EXPECT_EQ(read_device_secret(folder(), *state_), "sixteen-chars-xy");
  // The credential store lies under this folder as well, so the walk also shows that the store
  // does not hold the secret in readable form.
  for (const auto& entry : fs::recursive_directory_iterator(data_.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content.find("sixteen-chars-xy"), std::string::npos) << entry.path();
  }
  // A new id drops the old secret, so a secret never outlives the id it was stored under.
  rotate_device_id(folder(), *state_);
  EXPECT_FALSE(read_device_secret(folder(), *state_));
}

// The first read trims the file's text, stores it and removes the file. The second read can then
// find the secret only in the store.
TEST_F(DeviceIdentity, AClearSecretFileMovesIntoTheStoreOnce) {
  write_file(folder() / kLegacySecretFile, "old-secret-in-clear-1234\n");
  EXPECT_EQ(read_device_secret(folder(), *state_), "old-secret-in-clear-1234");
  EXPECT_FALSE(fs::exists(folder() / kLegacySecretFile));
  EXPECT_EQ(read_device_secret(folder(), *state_), "old-secret-in-clear-1234");
}

TEST_F(DeviceIdentity, DisplayNameCutsTheHostNameAtItsFirstDot) {
  ::setenv("HOSTNAME", "desk-01.example.test", 1);
  EXPECT_EQ(device_display_name(), "Linux \u00b7 desk-01");
  ::unsetenv("HOSTNAME");
  // Without the variable the name depends on the machine running the test, so only the fixed
  // prefix can be checked.
  EXPECT_TRUE(device_display_name().starts_with("Linux \u00b7 "));
}

}  // namespace
}  // namespace zelk::cloud_device
