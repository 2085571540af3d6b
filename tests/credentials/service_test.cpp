#include "credentials/service.h"

#include <gtest/gtest.h>

#include "credentials_fixture.h"
#include "runtime/files.h"

namespace zelk::credentials {
namespace {

using Service = testing::CredentialFolderTest;

TEST_F(Service, OpensInTheDataFolderElseInThePrivateTemporaryFolder) {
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
  EXPECT_EQ((*opened)->state_folder(), *temp);
  EXPECT_TRUE(std::filesystem::exists(*temp / "zelk-host-creds" / "credential.key"));
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0], "serialization error: EOF while parsing an object at line 1 column 1");
  opened->reset();

  // Neither folder usable: the caller hears why.
  std::filesystem::remove_all(*temp / "zelk-host-creds");
  testing::write_text(*temp / "zelk-host-creds", "a file");
  opened = open_credentials_service(root_.path(), note);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("io error: ")) << opened.error();
  EXPECT_EQ(fallbacks.size(), 2u);
}

}  // namespace
}  // namespace zelk::credentials
