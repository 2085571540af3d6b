// The end of a core with running shells.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "support/wait.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

class ServiceEndTest : public TerminalTest {};

// Ending the shells and closing the store run side by side: the store is closed while a
// shell's end is still held, even with the closed-workspace listener holding the host's
// services as the host's own does.
TEST_F(ServiceEndTest, StoreClosesWhileAShellStillEnds) {
  auto services = std::make_shared<services::HostServices>();
  service_ = std::make_shared<CoreService>(services, [this] { return profiles_; });
  std::weak_ptr<store::PersistenceStore> store = attach_store();
  core().set_closed_listener([services](CoreService&, std::string_view, bool) {});
  services.reset();

  std::promise<void> let_end;
  std::shared_future<void> may_end = let_end.get_future().share();
  terminal::TerminalHooks hooks;
  hooks.queue_closing = [may_end](const text::Uuid&) { may_end.wait(); };
  terminals().set_hooks(hooks);
  const MadeTerminal t = make_running();
  const std::uint32_t pid = shell_pid(t.surface);
  ASSERT_NE(pid, 0u);

  std::thread ending([this] { service_.reset(); });
  const bool closed_first = zelk::testing::wait_until([&] { return store.expired(); });
  let_end.set_value();
  ending.join();

  EXPECT_TRUE(closed_first) << "the store stayed open until the shells had ended";
  EXPECT_TRUE(store.expired());
  EXPECT_TRUE(wait_gone(pid));
}

}  // namespace
}  // namespace zelk::core::testing
