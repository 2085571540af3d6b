#include "terminal/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/process_sessions.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "terminal_fixture.h"

namespace zelk::terminal::testing {
namespace {

std::string scrollback_all(TerminalService& service, const text::Uuid& surface) {
  std::string out;
  std::optional<std::uint64_t> at;
  for (;;) {
    auto chunk = service.read_scrollback_range(surface, at, std::nullopt);
    EXPECT_TRUE(chunk.has_value());
    if (!chunk || chunk->data.empty()) return out;
    out += chunk->data;
    at = chunk->next_offset;
  }
}

// A raw shell that prints READY, reads nothing until a file "go" appears in `folder`, then
// echoes its input: a shell whose input fills up while a test queues writes.
SpawnRequest shell_reading_after_go(const zelk::testing::TempFolder& folder) {
  auto request = sh_request(
      {"-c",
       "stty raw -echo && printf READY && while [ ! -e go ]; do sleep 0.01; done && exec cat"});
  request.cwd = folder.path().string();
  return request;
}

TEST_F(TerminalTest, ShellRunsAndItsOutputMatchesTheScrollback) {
  auto log = start(sh_request());
  ASSERT_TRUE(log.wait_output("$ "));
  // The last marker and the prompt after it: the shell is quiet from then on, so the
  // scrollback cannot grow between the comparisons below.
  write("echo hel''lo; echo \"cols=$COLUMNS\"; echo en''d\n");
  ASSERT_TRUE(log.wait_output("hello\r\n"));
  ASSERT_TRUE(log.wait_output("end\r\n$ "));

  auto info = service().session_info(surface_);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->running);
  EXPECT_EQ(info->executable, "/bin/sh");
  EXPECT_EQ(info->shell, ShellKind::custom_text("sh"));
  EXPECT_TRUE(info->pid.has_value());
  EXPECT_EQ(log.first_offset(), 0u);

  // Every byte the events carried is in the scrollback at the same offsets.
  ASSERT_TRUE(zelk::testing::wait_until([&] {
    auto end = service().read_scrollback_range(surface_, UINT64_MAX, std::nullopt);
    return end && end->offset == log.next_offset();
  }));
  EXPECT_EQ(scrollback_all(service(), surface_), log.output());
  auto tail = service().read_scrollback_tail(surface_, 6);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->next_offset, log.next_offset());
  EXPECT_EQ(tail->data, log.output().substr(log.output().size() - 6));

  EXPECT_TRUE(service().write_session(surface_, "").has_value());
  finish(log);
  ASSERT_EQ(log.exits().size(), 1u);
  EXPECT_TRUE(log.exits()[0].expected);
}

TEST_F(TerminalTest, ShellExitEndsTheSessionWithItsCode) {
  auto log = start(sh_request());
  ASSERT_TRUE(log.wait_output("$ "));
  write("echo bye; exit 7\n");
  ASSERT_TRUE(log.wait_exit());
  EXPECT_NE(log.output().find("bye"), std::string::npos);
  EXPECT_EQ(log.exits()[0].exit_code, 7);
  EXPECT_FALSE(log.exits()[0].expected);
  EXPECT_FALSE(log.exits()[0].error);

  // The ended session stays registered with its output until it is stopped.
  EXPECT_TRUE(service().session_exists(surface_));
  auto info = service().session_info(surface_);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->running);
  EXPECT_EQ(info->exit_code, 7);
  EXPECT_EQ(scrollback_all(service(), surface_), log.output());

  auto w = service().write_session(surface_, "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), "Internal error: terminal session has exited");
  auto r = service().resize_session(surface_, 100, 30);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Internal error: terminal session has exited");

  // Stopping it now reports true and sends no second Exit.
  EXPECT_EQ(service().stop_session(surface_), true);
  EXPECT_FALSE(service().session_exists(surface_));
  finish(log);
  EXPECT_EQ(log.exits().size(), 1u);
}

TEST_F(TerminalTest, DeathBySignalReports128PlusSignal) {
  auto log = start(sh_request());
  ASSERT_TRUE(log.wait_output("$ "));
  write("kill -KILL $$\n");
  ASSERT_TRUE(log.wait_exit());
  EXPECT_EQ(log.exits()[0].exit_code, 128 + SIGKILL);
  EXPECT_FALSE(log.exits()[0].expected);
}

TEST_F(TerminalTest, StopEndsARunningSessionOnceAndExpected) {
  auto log = start(sh_request());
  ASSERT_TRUE(log.wait_output("$ "));
  const auto session = service().session_info(surface_)->session_id;
  auto stopped = service().stop_session(surface_);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(*stopped);
  EXPECT_FALSE(service().session_exists(surface_));
  EXPECT_EQ(service().stop_session(surface_), false);
  finish(log);
  ASSERT_EQ(log.exits().size(), 1u);
  EXPECT_EQ(log.exits()[0].exit_code, 0);
  EXPECT_TRUE(log.exits()[0].expected);
  EXPECT_FALSE(log.exits()[0].error);
  EXPECT_EQ(log.exits()[0].session_id, session);
}

// The shell ends by itself just as a stop is queued, after the actor took its last command:
// the session has ended, which is what the stop asked for.
TEST_F(TerminalTest, StopOfAShellThatJustEndedSucceeds) {
  std::promise<void> ending;
  std::promise<void> queued;
  auto queued_future = queued.get_future().share();
  TerminalHooks hooks;
  hooks.queue_closing = [&](const text::Uuid&) {
    ending.set_value();
    queued_future.wait();
  };
  hooks.stop_queued = [&](const text::Uuid&) { queued.set_value(); };
  service().set_hooks(hooks);

  auto log = start(sh_request({"-c", "exit 4"}));
  ending.get_future().wait();
  auto stopped = service().stop_session(surface_);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_TRUE(*stopped);
  EXPECT_FALSE(service().session_exists(surface_));
  ASSERT_TRUE(log.wait_exit());
  EXPECT_EQ(log.exits()[0].exit_code, 4);
  EXPECT_FALSE(log.exits()[0].expected);
  service().set_hooks({});
}

// Every start of a surface is a session of its own, and its exit names it.
TEST_F(TerminalTest, EachStartOfASurfaceIsItsOwnSession) {
  auto log = start(sh_request({"-c", "exit 1"}));
  const auto first = service().session_info(surface_)->session_id;
  ASSERT_TRUE(log.wait_exit());
  ASSERT_TRUE(*service().stop_session(surface_));
  auto second = service().spawn_session(surface_, sh_request({"-c", "exit 2"}));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(second->session_id, first);
  ASSERT_TRUE(log.wait([&] { return log.exits().size() == 2; }));
  EXPECT_EQ(log.exits()[0].session_id, first);
  EXPECT_EQ(log.exits()[1].session_id, second->session_id);

  // Only the session an exit names takes its status.
  EXPECT_FALSE(service().update_session_info(surface_, first, 9, "old"));
  EXPECT_TRUE(service().update_session_info(surface_, second->session_id, 2, std::nullopt));
  EXPECT_EQ(service().session_info(surface_)->exit_code, 2);
}

TEST_F(TerminalTest, ResizeChangesWhatTheShellSees) {
  auto log = start(sh_request());
  ASSERT_TRUE(log.wait_output("$ "));
  write("stty size\n");
  ASSERT_TRUE(log.wait_output("24 80\r\n"));

  EXPECT_EQ(service().resize_session(surface_, 80, 24), false);  // already that size
  EXPECT_EQ(service().resize_session(surface_, 132, 50), true);
  EXPECT_EQ(service().session_info(surface_)->cols, 132);
  EXPECT_EQ(service().session_info(surface_)->rows, 50);
  log.mark();
  write("stty size\n");
  EXPECT_TRUE(log.wait_output("50 132\r\n"));

  // One side alone changing is a resize as well.
  struct Size {
    std::uint16_t cols, rows;
  };
  for (const Size size : {Size{132, 51}, Size{133, 51}}) {
    EXPECT_EQ(service().resize_session(surface_, size.cols, size.rows), true);
    log.mark();
    write("stty size\n");
    EXPECT_TRUE(log.wait_output(std::to_string(size.rows) + " " + std::to_string(size.cols)));
  }
}

// A shell's end is noticed apart from its output: what it printed just before it ended may
// still be on its way through the terminal, and is waited for before the Exit is sent.
TEST_F(TerminalTest, WhatAShellPrintedLastComesBeforeItsExit) {
  struct Case {
    std::string script;
    std::string last;      // the output ends with this
    std::size_t min_size;  // and has at least this many bytes
  };
  std::vector<Case> cases;
  for (int i = 0; i < 12; ++i) {
    const std::string tag = "last words " + std::to_string(i) + ".";
    cases.push_back({"printf '" + tag + "'; exit 4", tag, tag.size()});
  }
  cases.push_back({"head -c 300000 /dev/zero | tr '\\0' x; printf end.; exit 4", "xend.", 300004});
  std::vector<text::Uuid> surfaces;
  std::vector<EventLog> logs;
  for (const auto& c : cases) {
    surfaces.push_back(text::Uuid::new_v4());
    logs.emplace_back(service().subscribe_events(), surfaces.back());
    auto started = service().spawn_session(surfaces.back(), sh_request({"-c", c.script}));
    ASSERT_TRUE(started) << started.error().display();
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(logs[i].wait_exit(30s)) << cases[i].script;
    EXPECT_TRUE(logs[i].output().ends_with(cases[i].last)) << cases[i].script;
    EXPECT_GE(logs[i].output().size(), cases[i].min_size);
    EXPECT_EQ(logs[i].exits()[0].exit_code, 4);
  }
}

TEST_F(TerminalTest, StopLeavesNoProcessOfTheSessionAlive) {
  auto log = start(bash_request());
  ASSERT_TRUE(log.wait_output("$ "));
  // One plain background job (its own process group under job control) and one that
  // ignores the hang-up.
  write("sleep 1000 & (trap '' HUP; exec sleep 1001) & echo \"jobs=$!\"\n");
  ASSERT_TRUE(log.wait_output("jobs="));
  const int shell = static_cast<int>(*service().session_info(surface_)->pid);
  ASSERT_TRUE(zelk::testing::wait_until(
      [&] { return platform::live_processes_of_session(shell).size() >= 3; }));

  ASSERT_EQ(service().stop_session(surface_), true);
  EXPECT_TRUE(platform::live_processes_of_session(shell).empty());
}

TEST_F(TerminalTest, ShellExitAlsoEndsWhatItLeftRunning) {
  // A job left quiet, and one left flooding the terminal: the reader never runs out of
  // output then, and must still see that the shell has gone.
  for (const std::string job : {"exec sleep 1002", "exec yes"}) {
    SCOPED_TRACE(job);
    auto log = start(bash_request());
    ASSERT_TRUE(log.wait_output("$ "));
    const int shell = static_cast<int>(*service().session_info(surface_)->pid);
    write("(trap '' HUP; " + job + ") & exit 3\n");
    ASSERT_TRUE(log.wait_exit());
    EXPECT_EQ(log.exits()[0].exit_code, 3);
    EXPECT_TRUE(platform::live_processes_of_session(shell).empty());
  }
}

// A paste far larger than the terminal's buffers, into a program that echoes it back:
// input and output must flow together, and a stop must still be served afterwards.
TEST_F(TerminalTest, FourMegabytesThroughCatAndThenStop) {
  service_ = std::make_unique<TerminalService>(8u << 20);
  auto log = start(sh_request({"-c", "stty raw -echo && printf READY && exec cat"}));
  ASSERT_TRUE(log.wait_output("READY"));
  std::string data(4u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(' ' + (i * 7919) % 95);
  write(data);
  const std::uint64_t want = 5 + data.size();
  ASSERT_TRUE(zelk::testing::wait_until(
      [&] {
        auto end = service().read_scrollback_range(surface_, UINT64_MAX, std::nullopt);
        return end && end->offset >= want;
      },
      60s));
  std::string back = scrollback_all(service(), surface_);
  ASSERT_EQ(back.size(), want);
  EXPECT_TRUE(back.substr(5) == data);
  EXPECT_EQ(service().stop_session(surface_), true);
}

template <typename T>
const runtime::Later<T>& queued(const runtime::NowOrLater<T>& answer) {
  EXPECT_TRUE(std::holds_alternative<runtime::Later<T>>(answer)) << "answered at once";
  return std::get<runtime::Later<T>>(answer);
}

// A stop does not wait behind queued input: it ends the session at once and answers what was
// queued with its dropped error.
TEST_F(TerminalTest, StopIsServedAndAnswersWhatWaitsForAReader) {
  auto log = start(sh_request({"-c", "stty raw -echo && printf READY && exec sleep 1000"}));
  ASSERT_TRUE(log.wait_output("READY"));
  // Nobody reads the input, so these can never be carried out.
  auto written = service().write_session_now(surface_, std::string(1u << 20, 'x'));
  auto resized = service().resize_session_now(surface_, 100, 30);
  ASSERT_EQ(service().stop_session(surface_), true);
  EXPECT_EQ(queued(written).wait().error().display(),
            "Internal error: terminal write response dropped");
  EXPECT_EQ(queued(resized).wait().error().display(),
            "Internal error: terminal resize response dropped");
  finish(log);
  ASSERT_EQ(log.exits().size(), 1u);
  EXPECT_TRUE(log.exits()[0].expected);
}

TEST_F(TerminalTest, RepliesKeepTheirOrderBehindAPendingWrite) {
  zelk::testing::TempFolder folder;
  const SpawnRequest request = shell_reading_after_go(folder);
  auto log = start(request);
  ASSERT_TRUE(log.wait_output("READY"));

  auto written = service().write_session_now(surface_, std::string(1u << 20, 'y'));
  auto resized = service().resize_session_now(surface_, 100, 30);
  // While the write waits, the session still reads its output.
  EXPECT_TRUE(service().read_scrollback_tail(surface_, 5).has_value());

  std::ofstream(folder.path() / "go").put('\n');
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](const char* what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  runtime::Later<bool> both;
  queued(written).then([&](const WriteAnswer& answer) {
    EXPECT_TRUE(answer.has_value());
    note("write");
  });
  queued(resized).then([&](const ResizeAnswer& answer) {
    EXPECT_EQ(answer, true);
    note("resize");
    both.set(true);
  });
  both.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"write", "resize"}));
  EXPECT_TRUE(log.wait([&] { return log.output().size() >= 5 + (1u << 20); }, 60s));
}

// A shell that does not read its input fails the write after the reply wait instead of
// holding the request; what was sent stays queued and reaches the shell in order later.
TEST_F(TerminalTest, WritesToAShellThatDoesNotReadTimeOutAndStayInOrder) {
  service_ = std::make_unique<TerminalService>(kDefaultScrollbackLimit, 200ms);
  zelk::testing::TempFolder folder;
  const SpawnRequest request = shell_reading_after_go(folder);
  auto log = start(request);
  ASSERT_TRUE(log.wait_output("READY"));

  const std::string big(1u << 20, 'a');
  auto first = service().write_session(surface_, big);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().display(),
            "Internal error: terminal write timed out; the input stays queued");
  auto second = service().write_session(surface_, "bc");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(),
            "Internal error: terminal write timed out; the input stays queued");
  auto resized = service().resize_session(surface_, 100, 30);
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().display(),
            "Internal error: terminal resize timed out behind queued input");

  std::ofstream(folder.path() / "go").put('\n');
  const std::size_t want = 5 + big.size() + 2;
  ASSERT_TRUE(log.wait([&] { return log.output().size() >= want; }, 60s));
  EXPECT_EQ(log.output().size(), want);
  EXPECT_TRUE(log.output().substr(5) == big + "bc");
  // Once the shell reads again, writes are answered as usual and the resize was applied.
  write("d");
  EXPECT_EQ(service().session_info(surface_)->cols, 100);
  EXPECT_EQ(service().stop_session(surface_), true);
}

// Past the queue's bound a write is refused at once and whole, and so is every later write
// until the queue has drained; what was accepted goes in, in order, and after the drain writes
// are taken again. A single write larger than the bound is refused without refusing the next.
TEST_F(TerminalTest, WritesPastTheQueuesBoundAreRefusedUntilItHasDrained) {
  constexpr std::size_t kBound = 4u << 20;
  service_ = std::make_unique<TerminalService>(kDefaultScrollbackLimit, 60s, kBound);
  zelk::testing::TempFolder folder;
  auto log = start(shell_reading_after_go(folder));
  ASSERT_TRUE(log.wait_output("READY"));
  const std::string refused_text =
      "Internal error: terminal is not reading its input; writes are refused until the queued "
      "input has gone in";

  auto too_large = service().write_session_now(surface_, std::string(kBound + 1, 'z'));
  ASSERT_TRUE(std::holds_alternative<WriteAnswer>(too_large));
  EXPECT_EQ(std::get<WriteAnswer>(too_large).error().display(), refused_text);

  std::string accepted;
  std::vector<runtime::NowOrLater<WriteAnswer>> queued_writes;
  for (char tag : {'a', 'b', 'c', 'd'}) {
    const std::string part(1u << 20, tag);
    queued_writes.push_back(service().write_session_now(surface_, part));
    ASSERT_TRUE(std::holds_alternative<runtime::Later<WriteAnswer>>(queued_writes.back()));
    accepted += part;
  }
  // The fifth would pass the bound; the small ones after it would fit, and are refused all
  // the same; a resize is no input and still takes its place.
  for (const std::string& bytes : {std::string(1u << 20, 'e'), std::string("f"), std::string("g")}) {
    auto answer = service().write_session_now(surface_, bytes);
    ASSERT_TRUE(std::holds_alternative<WriteAnswer>(answer));
    EXPECT_EQ(std::get<WriteAnswer>(answer).error().display(), refused_text);
  }
  auto resized = service().resize_session_now(surface_, 100, 30);

  std::ofstream(folder.path() / "go").put('\n');
  for (auto& write : queued_writes) EXPECT_TRUE(queued(write).wait().has_value());
  EXPECT_EQ(queued(resized).wait(), true);
  EXPECT_TRUE(service().write_session(surface_, "h").has_value());
  accepted += "h";
  ASSERT_TRUE(log.wait([&] { return log.output().size() >= 5 + accepted.size(); }, 60s));
  EXPECT_TRUE(log.output().substr(5) == accepted);
  EXPECT_EQ(service().stop_session(surface_), true);
}

// Each write takes its place as it is read, whatever the actor is doing meanwhile. Forced here:
// a write larger than the terminal holds is queued, a small one behind it, and a third is sent
// just as the first is done and before the actor has taken the second. The shell reads them in
// the order they were sent.
TEST_F(TerminalTest, WritesTakeTheirPlaceAsTheyAreSentWhateverTheActorIsDoing) {
  zelk::testing::TempFolder folder;
  std::promise<void> first_done, go_on;
  auto going_on = go_on.get_future().share();
  std::atomic<int> answered = 0;
  TerminalHooks hooks;
  hooks.command_done = [&](const text::Uuid&) {
    if (answered++ != 0) return;
    first_done.set_value();
    going_on.wait();
  };
  service().set_hooks(hooks);
  auto log = start(shell_reading_after_go(folder));
  ASSERT_TRUE(log.wait_output("READY"));

  const std::string big(1u << 20, 'a');
  auto first = service().write_session_now(surface_, big);
  auto second = service().write_session_now(surface_, "A");
  std::ofstream(folder.path() / "go").put('\n');
  first_done.get_future().wait();
  auto third = service().write_session_now(surface_, "B");
  go_on.set_value();
  for (auto* write : {&first, &second, &third}) EXPECT_TRUE(queued(*write).wait().has_value());
  const std::size_t want = 5 + big.size() + 2;
  ASSERT_TRUE(log.wait([&] { return log.output().size() >= want; }, 60s));
  EXPECT_TRUE(log.output().substr(5) == big + "AB");

  // Nothing queued any more: the shell takes a keystroke at once.
  auto key = service().write_session_now(surface_, "d");
  ASSERT_TRUE(std::holds_alternative<WriteAnswer>(key));
  EXPECT_TRUE(std::get<WriteAnswer>(key).has_value());
  ASSERT_TRUE(log.wait_output("ABd"));

  // Once the session has ended, and for a surface without one, it answers as write_session.
  ASSERT_EQ(::kill(static_cast<pid_t>(*service().session_info(surface_)->pid), SIGKILL), 0);
  ASSERT_TRUE(log.wait_exit());
  for (const text::Uuid& surface : {surface_, text::Uuid::new_v4()}) {
    auto late = service().write_session_now(surface, "e");
    ASSERT_TRUE(std::holds_alternative<WriteAnswer>(late));
    ASSERT_FALSE(std::get<WriteAnswer>(late).has_value());
    const auto usual = service().write_session(surface, "e");
    ASSERT_FALSE(usual.has_value());
    EXPECT_EQ(std::get<WriteAnswer>(late).error().display(), usual.error().display());
  }
  service().set_hooks({});
}

TEST_F(TerminalTest, SeededScrollbackContinuesItsOffsets) {
  EventLog log(service().subscribe_events(), surface_ = text::Uuid::new_v4());
  auto info =
      service().spawn_session_with_scrollback(surface_, sh_request(), "old output\r\n", true);
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_TRUE(log.wait_output("$ "));
  EXPECT_EQ(log.first_offset(), 1u + 12u);

  auto from_zero = service().read_scrollback_range(surface_, 0, std::nullopt);
  ASSERT_TRUE(from_zero);
  EXPECT_TRUE(from_zero->truncated);
  EXPECT_EQ(from_zero->offset, 1u);
  EXPECT_TRUE(from_zero->data.starts_with("old output\r\n$ "));

  auto no_seed_flag = text::Uuid::new_v4();
  ASSERT_TRUE(service().spawn_session_with_scrollback(no_seed_flag, sh_request(), "abc", false));
  auto plain = service().read_scrollback_range(no_seed_flag, 0, 3);
  EXPECT_FALSE(plain->truncated);
  EXPECT_EQ(plain->data, "abc");
}

TEST_F(TerminalTest, EnvironmentOverridesAreLaidOverTheHostsOwn) {
  setenv("ZELK_HOST_ONLY", "kept", 1);
  auto request = sh_request();
  request.env.push_back({"ZELK_OVERRIDE", "one two"});
  request.env.push_back({"Path", "lower"});
  auto log = start(request);
  ASSERT_TRUE(log.wait_output("$ "));
  write("echo \"[$ZELK_HOST_ONLY|$ZELK_OVERRIDE|$Path|${PATH:+path}|$TERM]\"\n");
  EXPECT_TRUE(log.wait_output("[kept|one two|lower|path|"));
}

TEST_F(TerminalTest, WorkingFolderIsTheRequestedOne) {
  zelk::testing::TempFolder folder;
  auto request = sh_request();
  request.cwd = folder.path().string();
  auto log = start(request);
  ASSERT_TRUE(log.wait_output("$ "));
  write("pwd\n");
  EXPECT_TRUE(log.wait_output(folder.path().string() + "\r\n"));
}

TEST_F(TerminalTest, SpawnFailuresLeaveNoSession) {
  const auto surface = text::Uuid::new_v4();
  struct Case {
    SpawnRequest request;
    std::string error;
  };
  SpawnRequest missing = sh_request({"-x"});
  missing.executable = "no-such-shell-zelk";
  SpawnRequest bad_cwd = sh_request();
  bad_cwd.cwd = "/no/such/folder";
  SpawnRequest file_cwd = sh_request();
  file_cwd.cwd = "/bin/sh";
  SpawnRequest both_missing = missing;
  both_missing.cwd = "/no/such/folder";
  SpawnRequest cmd;
  cmd.shell = ShellKind::cmd();
  cmd.env = {{"PATH", "/usr/bin:/bin"}};
  const Case cases[] = {
      {missing,
       "Failed to spawn shell: no-such-shell-zelk -x: No such file or directory (os error 2)"},
      {bad_cwd,
       "Failed to spawn shell: /bin/sh: working folder /no/such/folder: No such file or "
       "directory (os error 2)"},
      {file_cwd,
       "Failed to spawn shell: /bin/sh: working folder /bin/sh: Not a directory (os error 20)"},
      {both_missing,
       "Failed to spawn shell: no-such-shell-zelk -x: working folder /no/such/folder: No such "
       "file or directory (os error 2)"},
      {cmd, "Failed to spawn shell: cmd.exe: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = service().spawn_session(surface, c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(service().session_exists(surface));
  }
}

// A stored terminal made on Windows names its default program; this machine's one starts.
TEST_F(TerminalTest, WindowsDefaultProgramStartsThisMachinesShell) {
  SpawnRequest request = sh_request();
  request.shell = ShellKind::custom_text("powershell.exe");
  request.executable.reset();
  auto log = start(request);
  auto info = service().session_info(surface_);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->executable, default_shell_executable(ShellKind::powershell()));
  EXPECT_TRUE(info->running);
}

TEST_F(TerminalTest, MissingSessionAnswers) {
  const auto surface = text::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();
  const std::string not_found = "Session not found: 0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(service().write_session(surface, "x").error().display(), not_found);
  EXPECT_EQ(service().resize_session(surface, 80, 24).error().display(), not_found);
  EXPECT_EQ(service().read_scrollback_range(surface, 0, 1).error().display(), not_found);
  EXPECT_EQ(service().read_scrollback_tail(surface, 1).error().display(), not_found);
  EXPECT_EQ(service().get_session(surface).error().display(), not_found);
  EXPECT_FALSE(service().session_info(surface));
  EXPECT_FALSE(service().session_exists(surface));
  EXPECT_FALSE(service().update_session_info(surface, text::Uuid::new_v4(), 1, "x"));
  EXPECT_EQ(service().stop_session(surface), false);
}

TEST_F(TerminalTest, SecondStartForASurfaceIsRefused) {
  auto log = start(sh_request());
  auto again = service().spawn_session(surface_, sh_request());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "Internal error: terminal surface already exists: " + surface_.to_string());
  EXPECT_EQ(service().list_sessions().size(), 1u);

  EXPECT_TRUE(service().update_session_info(surface_, service().session_info(surface_)->session_id,
                                            9, "gone"));
  auto info = service().session_info(surface_);
  EXPECT_FALSE(info->running);
  EXPECT_EQ(info->exit_code, 9);
  EXPECT_EQ(info->error, "gone");
}

// Starts racing for one surface: one wins, the losers leave no session, no shell and no
// event behind, so the surface sees exactly one Exit when the winner is stopped.
TEST_F(TerminalTest, RacingStartsKeepOneSessionAndOneExit) {
  for (int round = 0; round < 5; ++round) {
    const auto surface = text::Uuid::new_v4();
    EventLog log(service().subscribe_events(), surface);
    constexpr int kRacers = 4;
    std::barrier sync(kRacers);
    std::vector<std::future<std::expected<SessionInfo, ConptyError>>> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.push_back(std::async(std::launch::async, [&] {
        sync.arrive_and_wait();
        return service().spawn_session(surface, sh_request());
      }));
    }
    int won = 0;
    std::vector<int> loser_pids;
    for (auto& r : racers) {
      auto result = r.get();
      if (result) {
        ++won;
      } else {
        EXPECT_EQ(result.error().display(),
                  "Internal error: terminal surface already exists: " + surface.to_string());
      }
    }
    EXPECT_EQ(won, 1);
    ASSERT_EQ(service().stop_session(surface), true);
    ASSERT_TRUE(log.wait_exit());
    EXPECT_TRUE(log.exits()[0].expected);
    // Anything the losers had sent would have arrived before the winner's Exit.
    EXPECT_EQ(log.exits().size(), 1u);
  }
}

TEST_F(TerminalTest, EventsWithoutListenersAreDroppedButOutputIsKept) {
  const auto surface = text::Uuid::new_v4();
  ASSERT_TRUE(
      service().spawn_session(surface, sh_request({"-c", "echo unheard; exec sleep 1000"})));
  ASSERT_TRUE(zelk::testing::wait_until(
      [&] { return scrollback_all(service(), surface).find("unheard") != std::string::npos; }));
}

// Arguments may carry secrets (an API key): the spawn's log line names the program and
// counts its arguments, and shows none of them.
TEST_F(TerminalTest, SpawnLogNamesTheProgramAndCountsItsArguments) {
  zelk::testing::LogCapture captured;
  auto log = start(sh_request({"-c", "exit 0", "--api-key=sk-not-for-logs"}));
  ASSERT_TRUE(log.wait_exit());
  const std::string text = captured.text();
  EXPECT_NE(text.find("INFO conpty_manager::session: ConPTY session spawned session_id="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" shell=/bin/sh arg_count=3 pid="), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-not-for-logs"), std::string::npos) << text;
}

// Near the open-file limit any of a session's descriptors may be the one that cannot be
// made. Its wake-up descriptor is what a stop reaches it through, so without it the start
// fails; every session that does start can be stopped.
TEST_F(TerminalTest, RunningOutOfDescriptorsFailsTheStartOrLeavesAStoppableSession) {
  // While the table is full nothing may need a descriptor of its own, so everything the
  // rounds use is set up beforehand: the service, and one whole start and stop (the
  // sanitizers check each type once, through a pipe).
  TerminalService& terminals = service();
  // Prints nothing, so no output can wake its session in place of a stop.
  const SpawnRequest quiet = sh_request({"-c", "exec sleep 1000"});
  const auto warm_up = text::Uuid::new_v4();
  ASSERT_TRUE(terminals.spawn_session(warm_up, quiet));
  ASSERT_EQ(terminals.stop_session(warm_up), true);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{std::min<rlim_t>(limit.rlim_cur, 512), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  auto release_all = [&] {
    for (int fd : filler) ::close(fd);
    filler.clear();
  };
  bool wake_up_failed = false;
  for (int free = 0; free <= 6; ++free) {
    SCOPED_TRACE("free descriptors: " + std::to_string(free));
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_GE(filler.size(), static_cast<std::size_t>(free));
    for (int i = 0; i < free; ++i) {
      ::close(filler.back());
      filler.pop_back();
    }
    const auto surface = text::Uuid::new_v4();
    auto started = terminals.spawn_session(surface, quiet);
    release_all();
    if (!started) {
      EXPECT_EQ(started.error().kind, ConptyError::Kind::PseudoConsole)
          << started.error().display();
      EXPECT_FALSE(terminals.session_exists(surface));
      wake_up_failed =
          wake_up_failed || started.error().display() ==
                                "Failed to create pseudo console: eventfd: Too many open files (os "
                                "error 24)";
      continue;
    }
    // A stop that never answers would hang this test; it runs apart and is waited for.
    auto answer = std::make_shared<std::promise<bool>>();
    auto stopped = answer->get_future();
    std::thread([&terminals, surface, answer] {
      answer->set_value(terminals.stop_session(surface).value_or(false));
    }).detach();
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
  }
  EXPECT_TRUE(wake_up_failed);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(TerminalTest, ClosingTheServiceStopsEverySession) {
  auto log = start(sh_request());
  const auto other = text::Uuid::new_v4();
  ASSERT_TRUE(service().spawn_session(other, sh_request()));
  std::vector<int> shells;
  for (const auto& [surface, info] : service().list_sessions())
    shells.push_back(static_cast<int>(*info.pid));
  ASSERT_EQ(shells.size(), 2u);
  finish(log);
  ASSERT_EQ(log.exits().size(), 1u);
  EXPECT_TRUE(log.exits()[0].expected);
  for (int shell : shells) EXPECT_TRUE(platform::live_processes_of_session(shell).empty());
}

}  // namespace
}  // namespace zelk::terminal::testing
