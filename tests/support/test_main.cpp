// Every test binary starts here. ctest runs a whole suite in one process, so each test gets
// fresh HOME, XDG_* and TMPDIR folders (no test can touch the real ones or see another test's
// files) and, at its end, the environment back as it was before it (a test that points PATH
// at its fakes leaves the next test the real one).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

extern char** environ;

namespace {

using Environment = std::map<std::string, std::string>;

Environment current_environment() {
  Environment variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return variables;
}

// Changes only what differs, so a thread a test left reading the environment sees no
// variable vanish that the test did not touch.
void restore_environment(const Environment& wanted) {
  for (const auto& [name, value] : current_environment()) {
    if (!wanted.contains(name)) unsetenv(name.c_str());
  }
  for (const auto& [name, value] : wanted) {
    const char* now = std::getenv(name.c_str());
    if (!now || value != now) setenv(name.c_str(), value.c_str(), 1);
  }
}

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
    before_test_ = current_environment();
  }

  void OnTestEnd(const ::testing::TestInfo&) override { restore_environment(before_test_); }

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
  Environment before_test_;
};

}  // namespace

// The tests' own code traps on undefined behaviour (see zelk_test_code_options in
// cmake/zelk.cmake): report such a trap with its stack, like any other sanitizer finding.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns and deletes the listener after the run.
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
  return RUN_ALL_TESTS();
}
