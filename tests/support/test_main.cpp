// Every test binary starts here. Each test runs in its own process (ctest runs one test
// per process), and each process gets fresh HOME, XDG_* and TMPDIR folders, so no test
// can touch the real ones or see another test's files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FreshFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-home-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    for (const char* sub : {"home", "config", "data", "tmp"}) {
      std::filesystem::create_directories(root_ / sub);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FreshFolders);
  return RUN_ALL_TESTS();
}
