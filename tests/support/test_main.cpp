// Every test binary starts here. Each test gets fresh HOME, XDG_* and TMPDIR folders, so no
// test can touch the real ones or see another test's files — also when many tests run in one
// process (a whole binary run by hand), not only under ctest's one test per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FreshFolders : public ::testing::EmptyTestEventListener {
 public:
  // Suite fixtures set up before the first test get folders of their own too.
  FreshFolders() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelk-home-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    use_folders(root_ / "process");
  }
  ~FreshFolders() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    use_folders(root_ / ("test-" + std::to_string(++tests_started_)));
  }

 private:
  static void use_folders(const std::filesystem::path& folder) {
    for (const char* sub : {"home", "config", "data", "tmp"}) {
      std::filesystem::create_directories(folder / sub);
    }
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  }

  std::filesystem::path root_;
  int tests_started_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns and deletes the listener after the run.
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
  return RUN_ALL_TESTS();
}
