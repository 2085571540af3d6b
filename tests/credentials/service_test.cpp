#include "credentials/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "credentials_fixture.h"
#include "runtime/files.h"
#include "support/host_folders.h"

namespace zelk::credentials {
namespace {

using Service = testing::CredentialFolderTest;

// The fallback folders of this process under the private temporary folder.
std::vector<std::filesystem::path> own_fallbacks(const std::filesystem::path& temp) {
  const std::string prefix = "zelk-host-creds-" + std::to_string(::getpid()) + "-";
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

TEST_F(Service, OpensInTheDataFolderElseInAFolderOfThisProcessThatGoesWithIt) {
  std::vector<std::string> fallbacks;
  auto note = [&](const std::string& e) { fallbacks.push_back(e); };

  auto opened = open_credentials_service(root_.path(), note);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)->state_folder(), root_.path());
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "credentials" / "credential.key"));
  EXPECT_TRUE(fallbacks.empty());
  opened->reset();

  testing::write_text(root_.path() / "credentials" / "credential-meta.json", "{");
  opened = open_credentials_service(root_.path(), note);
  ASSERT_TRUE(opened) << opened.error();
  const auto temp = runtime::private_temp_dir();
  ASSERT_TRUE(temp);
  ASSERT_EQ(own_fallbacks(*temp), std::vector{(*opened)->state_folder()});
  EXPECT_TRUE(
      std::filesystem::exists((*opened)->state_folder() / "credentials" / "credential.key"));
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0], "serialization error: EOF while parsing an object at line 1 column 1");
  // A second service of the same process gets a folder of its own; each goes with its service.
  auto other = open_credentials_service(root_.path(), note);
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE((*other)->state_folder(), (*opened)->state_folder());
  EXPECT_EQ(own_fallbacks(*temp).size(), 2u);
  opened->reset();
  other->reset();
  EXPECT_TRUE(own_fallbacks(*temp).empty());

  // What a process that is gone left behind goes when the next fallback folder is made; a
  // live process's folder stays.
  const auto gone = *temp / "zelk-host-creds-999999999-abcdef";
  const auto alive = *temp / ("zelk-host-creds-" + std::to_string(::getppid()) + "-abcdef");
  zelk::testing::write_file_bytes(gone / "credentials" / "credential.key", "left");
  zelk::testing::write_file_bytes(alive / "credentials" / "credential.key", "in use");
  opened = open_credentials_service(root_.path(), note);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(alive));
  std::filesystem::remove_all(alive);
  opened->reset();

  // Neither folder usable: the caller hears why.
  // (A link in place of the private folder is refused, also by a user who may write anywhere.)
  std::filesystem::create_directory_symlink(*temp, root_.path() / "link");
  ::setenv("XDG_RUNTIME_DIR", (root_.path() / "link").c_str(), 1);
  opened = open_credentials_service(root_.path(), note);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("io error: ")) << opened.error();
  EXPECT_EQ(fallbacks.size(), 4u);
}

}  // namespace
}  // namespace zelk::credentials
