#pragma once
// A CoreService with real shells: discovery is replaced by one /bin/sh profile (counted,
// so tests can see when discovery runs), and helpers follow the shells' processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/handles.h"
#include "core/service.h"
#include "core_store_fixture.h"
#include "store/store.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "terminal/service.h"

namespace zelk::core::testing {

inline terminal::ShellProfile sh_profile() {
  terminal::ShellProfile p;
  p.id = "sh";
  p.label = "sh";
  p.kind = terminal::ShellKind::custom_text("/bin/sh");
  p.executable = "/bin/sh";
  p.is_default = true;
  return p;
}

inline terminal::ShellProfileList sh_profiles() {
  return terminal::ShellProfileList{{sh_profile()}, "sh", {}};
}

// True while the process exists and has not ended (a zombie counts as ended).
inline bool process_alive(std::uint32_t pid) {
  return zelk::testing::process_alive(static_cast<pid_t>(pid));
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest()
      : service_(std::make_shared<CoreService>(std::make_shared<services::HostServices>(), [this] {
          ++discoveries_;
          return profiles_;
        })) {}

  CoreService& core() { return *service_; }
  terminal::TerminalService& terminals() { return service_->terminals(); }

  // The pid of the surface's running shell, or 0 when it has no session.
  std::uint32_t shell_pid(const text::Uuid& surface) {
    auto info = terminals().session_info(surface);
    return info && info->pid ? *info->pid : 0;
  }
  std::uint32_t shell_pid(const std::string& surface_handle) {
    return shell_pid(*parse_entity_handle(surface_handle, "surface"));
  }
  static bool wait_gone(std::uint32_t pid) {
    return zelk::testing::wait_until([pid] { return !process_alive(pid); });
  }

  // Opens a real store in a temporary folder and attaches it.
  std::shared_ptr<store::PersistenceStore> attach_store() {
    auto opened = store::open_store(store_dir_.path(), core_schema());
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(store::run_migrations(**opened).has_value());
    core().services().attach_store(*opened);
    return *opened;
  }

  terminal::ShellProfileList profiles_ = sh_profiles();
  int discoveries_ = 0;
  zelk::testing::TempFolder store_dir_;
  std::shared_ptr<CoreService> service_;
};

}  // namespace zelk::core::testing
