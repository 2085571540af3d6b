#include "core/terminal_control.h"

#include <gtest/gtest.h>

#include "core/lifecycle_recorder.h"
#include "second_request.h"
#include "terminal/service.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

using workspace::SurfaceType;
using workspace::TerminalLifecycleStatus;

class TerminalControlTest : public TerminalTest {};

TEST_F(TerminalControlTest, ResizeReachesTheShellAndIsStoredOnce) {
  auto stored = attach_store();
  const auto t = make_running();
  EXPECT_EQ(resize_terminal(core(), "not a handle", 0, 40).error(),
            "terminal cols and rows must be greater than zero");
  EXPECT_EQ(resize_terminal(core(), t.handle, 80, 0).error(),
            "terminal cols and rows must be greater than zero");

  auto resized = resize_terminal(core(), t.handle, 10, 5);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_TRUE(*resized);
  EXPECT_EQ(state(t).cols, 20);
  EXPECT_EQ(state(t).rows, 8);
  EXPECT_TRUE(core().pending_resize_saves().pending(t.workspace));
  write(t, "stty size\n");
  EXPECT_TRUE(wait_output(t, "8 20"));

  // The debounced save lands after the pause; the same size again changes nothing.
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    auto saved = saved_state(*stored, t);
    return saved && saved->cols == 20 && !core().pending_resize_saves().pending(t.workspace);
  }));
  EXPECT_FALSE(*resize_terminal(core(), t.handle, 20, 8));
  EXPECT_FALSE(core().pending_resize_saves().pending(t.workspace));
  // A change of the rows alone is a resize too.
  resized = resize_terminal(core(), t.handle, 20, 9);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_TRUE(*resized);
  EXPECT_EQ(state(t).rows, 9);
  write(t, "stty size\n");
  EXPECT_TRUE(wait_output(t, "9 20"));

  const auto unknown = text::Uuid::new_v4();
  EXPECT_EQ(resize_terminal(core(), surface_handle(unknown), 80, 24).error(),
            "Session not found: " + unknown.to_string());
}

TEST_F(TerminalControlTest, ResizeWithoutAStoreSchedulesNothing) {
  const auto t = make_running();
  EXPECT_TRUE(*resize_terminal(core(), t.handle, 100, 30));
  EXPECT_FALSE(core().pending_resize_saves().pending(t.workspace));
  EXPECT_EQ(state(t).cols, 100);
}

// Two resizes of one terminal are carried out in order, but the stores that follow them run
// side by side: the store of the older one, running last, must not leave its size behind.
TEST_F(TerminalControlTest, AResizeStoredLateLeavesTheTerminalsLastSize) {
  const auto t = make_running();
  ASSERT_TRUE(*resize_terminal(core(), t.handle, 100, 30));
  ASSERT_TRUE(*resize_terminal(core(), t.handle, 90, 25));
  ASSERT_TRUE(set_terminal_surface_size(core(), t.workspace, t.surface, 100, 30));
  EXPECT_EQ(state(t).cols, 90);
  EXPECT_EQ(state(t).rows, 25);
}

TEST_F(TerminalControlTest, KillEndsTheShellAndItsChildrenAndKeepsItDown) {
  auto stored = attach_store();
  const auto t = make_running();
  write(t, "sleep 1000 & echo child=$!.\n");
  std::uint32_t child = 0;
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    // The echoed command reads "child=$!."; the printed line carries the pid.
    const auto out = output(t);
    const auto at = out.rfind("child=");
    if (at == std::string::npos || at + 6 >= out.size() ||
        !std::isdigit(static_cast<unsigned char>(out[at + 6]))) {
      return false;
    }
    const auto end = out.find('.', at);
    if (end == std::string::npos) return false;
    child = static_cast<std::uint32_t>(std::stoul(out.substr(at + 6, end - at - 6)));
    return true;
  }));
  const auto shell = shell_pid(t.surface);
  ASSERT_TRUE(process_alive(child));

  auto killed = destroy_surface(core(), t.handle);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_TRUE(*killed);
  EXPECT_TRUE(wait_gone(shell));
  EXPECT_TRUE(wait_gone(child));
  const auto s = state(t);
  EXPECT_EQ(s.status, TerminalLifecycleStatus::Exited);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_FALSE(s.restart_requested);
  EXPECT_EQ(saved_state(*stored, t)->status, TerminalLifecycleStatus::Exited);

  // No session any more: false, and the stored state stays as it is.
  EXPECT_FALSE(*destroy_surface(core(), t.handle));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Exited);
  EXPECT_EQ(destroy_surface(core(), "surface:").error().text.substr(0, 20), "invalid surface id: ");
}

TEST_F(TerminalControlTest, RestartBringsANewShellBehindTheOldOutput) {
  auto stored = attach_store();
  const auto t = make_running();
  write(t, "echo before$((1+1))\n");
  ASSERT_TRUE(wait_output(t, "before2"));
  write(t, "exit 3\n");
  ASSERT_TRUE(wait_session_ended(t));
  const auto old_pid = shell_pid(t.surface);

  auto info = restart_terminal(core(), t.handle);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->running);
  EXPECT_EQ(info->status, "running");
  EXPECT_EQ(info->restart_count, 1u);
  EXPECT_FALSE(info->restored_after_restart);
  EXPECT_FALSE(info->exit_code);
  EXPECT_NE(info->pid, old_pid);

  write(t, "echo after$((2+1))\n");
  ASSERT_TRUE(wait_output(t, "after3"));
  const auto out = output(t);
  EXPECT_LT(out.find("before2"), out.find("after3"));
  const auto saved = saved_state(*stored, t);
  EXPECT_EQ(saved->status, TerminalLifecycleStatus::Running);
  EXPECT_EQ(saved->restart_count, 1u);
  EXPECT_NE(workspace::decode_base64(saved->scrollback_base64)->find("before2"), std::string::npos);

  // A restart of a running terminal replaces its shell.
  const auto second_pid = shell_pid(t.surface);
  auto again = restart_terminal(core(), t.handle);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->restart_count, 2u);
  EXPECT_TRUE(wait_gone(second_pid));
}

TEST_F(TerminalControlTest, RestartFaults) {
  const auto t = make_running();
  auto browser =
      create_surface(core(), t.workspace_handle, SurfaceType::Browser, std::nullopt, std::nullopt);
  const auto browser_id = *parse_entity_handle(browser->surface, "surface");
  EXPECT_EQ(restart_terminal(core(), browser->surface).error(),
            "terminal surface not found: " + browser_id.to_string());
  const auto unknown = text::Uuid::new_v4();
  EXPECT_EQ(restart_terminal(core(), surface_handle(unknown)).error(),
            "surface not found: " + unknown.to_string());

  // A shell that cannot start leaves the surface Failed with the same text.
  ASSERT_TRUE(change_terminal_state(core(), t.workspace, t.surface,
                                    [](auto& s) { s.executable = "/nonexistent/sh"; }));
  auto failed = restart_terminal(core(), t.handle);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("Failed to spawn shell: ")) << failed.error();
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Failed);
  EXPECT_EQ(state(t).error, failed.error());
  EXPECT_TRUE(state(t).restart_requested);

  ASSERT_TRUE(change_terminal_state(core(), t.workspace, t.surface,
                                    [](auto& s) { s.scrollback_base64 = "#bad"; }));
  EXPECT_TRUE(
      restart_terminal(core(), t.handle).error().text.starts_with("invalid terminal scrollback: "));
}

// The workspace is closed while a restart's new shell starts, after the close stopped the
// workspace's shells: the restart stops its shell rather than leave it running under no
// workspace.
TEST_F(TerminalControlTest, RestartRacingCloseLeavesNoShell) {
  const auto t = make_running();
  bool closed = false;
  terminal::TerminalHooks hooks;
  hooks.before_register = [&](const text::Uuid&) {
    if (std::exchange(closed, true)) return;
    auto close = close_workspace_cmd(core(), t.workspace_handle);
    EXPECT_TRUE(close) << close.error();
  };
  terminals().set_hooks(hooks);
  auto restarted = restart_terminal(core(), t.handle);
  terminals().set_hooks({});

  ASSERT_TRUE(closed);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "Workspace not found: " + t.workspace.to_string());
  EXPECT_FALSE(terminals().session_exists(t.surface));
  EXPECT_TRUE(terminals().list_sessions().empty());
}

// A second restart of the surface arrives while the first one's shell starts. Both are
// served one after the other: the surface ends Running on the second's shell, stored so,
// and the first's shell is gone.
TEST_F(TerminalControlTest, ConcurrentRestartsEndWithOneRunningShell) {
  auto stored = attach_store();
  const auto t = make_running();
  const auto original = shell_pid(t.surface);
  std::optional<Result<terminal::TerminalSessionInfo>> second_answer;
  {
    SecondRequest second(core());
    terminal::TerminalHooks hooks;
    hooks.before_register = [&](const text::Uuid&) {
      second.run_once([&] { second_answer = restart_terminal(core(), t.handle); });
    };
    terminals().set_hooks(hooks);
    auto first = restart_terminal(core(), t.handle);
    second.join();
    terminals().set_hooks({});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(wait_gone(*first->pid));
  }
  ASSERT_TRUE(second_answer);
  ASSERT_TRUE(*second_answer) << second_answer->error();
  const auto& last = **second_answer;
  EXPECT_EQ(last.status, "running");
  EXPECT_EQ(last.restart_count, 2u);

  const auto s = state(t);
  EXPECT_EQ(s.status, TerminalLifecycleStatus::Running);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.restart_count, 2u);
  EXPECT_EQ(saved_state(*stored, t)->status, TerminalLifecycleStatus::Running);
  EXPECT_EQ(shell_pid(t.surface), *last.pid);
  EXPECT_TRUE(process_alive(*last.pid));
  EXPECT_TRUE(wait_gone(original));
  EXPECT_EQ(terminals().list_sessions().size(), 1u);
}

// A kill arrives while a restart's new shell is registered but the surface not yet marked
// Running. The kill is served after the restart, so it ends the new shell and the surface
// stays down, rather than Running without a shell.
TEST_F(TerminalControlTest, KillRacingRestartLeavesTheSurfaceDown) {
  auto stored = attach_store();
  const auto t = make_running();
  std::optional<Result<bool>> killed;
  std::optional<Result<terminal::TerminalSessionInfo>> restarted;
  {
    SecondRequest second(core());
    terminal::TerminalHooks hooks;
    hooks.after_register = [&](const text::Uuid&) {
      second.run_once([&] { killed = destroy_surface(core(), t.handle); });
    };
    terminals().set_hooks(hooks);
    restarted = restart_terminal(core(), t.handle);
    second.join();
    terminals().set_hooks({});
  }
  ASSERT_TRUE(*restarted) << restarted->error();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(*killed) << killed->error();
  EXPECT_TRUE(**killed);
  EXPECT_TRUE(wait_gone(*(*restarted)->pid));
  EXPECT_FALSE(terminals().session_exists(t.surface));
  EXPECT_EQ(state(t).status, TerminalLifecycleStatus::Exited);
  EXPECT_FALSE(state(t).restart_requested);
  EXPECT_EQ(saved_state(*stored, t)->status, TerminalLifecycleStatus::Exited);
}

TEST_F(TerminalControlTest, MetadataIsValidatedTrimmedAndSavedOnlyWhenChanged) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<std::string> trimmed;  // none: refused with `error`
    std::string error;
  };
  const std::string too_long = "terminal metadata exceeds 512 character limit";
  const std::string control = "terminal metadata contains control characters";
  const Case cases[] = {
      {std::string(512, 'a'), 512, std::string(512, 'a'), ""},
      {std::string(511, 'a') + "\u00e9", 512, std::string(511, 'a') + "\u00e9", ""},
      {std::string(513, 'a'), 512, std::nullopt, too_long},
      {std::string(4097, '/'), 4096, std::nullopt,
       "terminal metadata exceeds 4096 character limit"},
      {"  a\tb  ", 512, "a\tb", ""},
      {"a\nb", 512, std::nullopt, control},
      {"a\u0085b", 512, std::nullopt, control},
      {"a\x7f", 512, std::nullopt, control},
      {std::string(513, 'a') + "\x01", 512, std::nullopt, too_long},
      {" \u3000 ", 512, "", ""},
  };
  for (const auto& c : cases) {
    auto got = validate_terminal_metadata(c.text, c.limit);
    if (c.trimmed) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.trimmed);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error);
    }
  }

  auto stored = attach_store();
  const auto t = make_running();
  auto info = update_terminal_metadata(core(), t.handle, " build ", "/srv/app");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->title, "build");
  EXPECT_EQ(info->reported_cwd, "/srv/app");
  EXPECT_TRUE(info->running);
  EXPECT_NE(info->cwd, "/srv/app");  // the spawn folder stays
  EXPECT_EQ(saved_state(*stored, t)->title, "build");

  // The same title again saves nothing: the stored row keeps its time.
  const auto row_time = [&] { return list_workspace_rows(*stored)->front().updated_at; };
  const auto before = row_time();
  ASSERT_TRUE(update_terminal_metadata(core(), t.handle, "build", std::nullopt));
  EXPECT_EQ(row_time(), before);

  auto cleared = update_terminal_metadata(core(), t.handle, "   ", std::nullopt);
  EXPECT_FALSE(cleared->title);
  EXPECT_EQ(cleared->reported_cwd, "/srv/app");
  EXPECT_FALSE(saved_state(*stored, t)->title);
  EXPECT_EQ(update_terminal_metadata(core(), t.handle, "a\nb", std::nullopt).error(), control);
  const auto unknown = text::Uuid::new_v4();
  EXPECT_EQ(update_terminal_metadata(core(), surface_handle(unknown), "x", std::nullopt).error(),
            "surface not found: " + unknown.to_string());
}

}  // namespace
}  // namespace zelk::core::testing
