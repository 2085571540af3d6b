// Start-up removes what a killed host left half-written in its own folder and in the project
// folders of the workspaces it restores.
#include "host/stale_temp_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "host/store_init.h"
#include "runtime/files.h"
#include "services/host_services.h"
#include "support/temp_folder.h"

namespace zelk::host {
namespace {

namespace fs = std::filesystem;

// Plants half-written files under names that carry a process id, runs the start-up sweep once and
// checks which files are left. ended_pid supplies an id whose process is over: the child leaves
// through _exit, which skips the parent's exit handlers and buffered output, and waitpid reaps it
// so that it does not linger as a zombie. The test's own id serves as the living counterpart.
std::string ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

fs::path touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "partial";
  return file;
}

TEST(StaleTempFiles, AreSweptFromTheOwnFolderAndTheRestoredProjects) {
  zelk::testing::TempFolder project;
  const fs::path data = runtime::host_data_dir();
  auto services = std::make_shared<services::HostServices>(data);
  auto core = std::make_shared<core::CoreService>(services);
  open_store_at_start(*core, data);
  // The workspace ties the project folder to the core, which is all the sweep is given.
  ASSERT_TRUE(core::create_workspace(*core, "w", project.path().string()));

  const std::string gone = ended_pid();
  const fs::path stale[] = {
      touch(runtime::app_data_dir() / "canvases" / (".index.json.zelk-tmp." + gone + ".a1b2c3")),
      touch(data / "credentials" / (".credentials.enc.json.zelk-tmp." + gone + ".a1b2c3")),
      touch(project.path() / "src" / (".main.rs.zelk-tmp." + gone + ".a1b2c3")),
  };
  // The second file differs from a stale one in its process id, which belongs to this running
  // test.
  const fs::path kept[] = {
      touch(project.path() / "src" / "main.rs"),
      touch(project.path() / (".main.rs.zelk-tmp." + std::to_string(::getpid()) + ".a1b2c3")),
      // The earlier naming is ours only in our own folder.
      touch(project.path() / ".draft.tmp.backup"),
  };
  // Two hours of age make sure that .draft.tmp.backup is not spared merely for being new.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(project.path() / ".draft.tmp.backup", old);

  EXPECT_EQ(sweep_stale_temp_files_at_start(*core), 3u);
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace zelk::host
