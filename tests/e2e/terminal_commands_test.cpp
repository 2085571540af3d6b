// Terminals driven through the built program: their output and exit as events, input,
// read-back, resize, kill, restart, ensure-terminal, and a front end that reads too slowly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/processes.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Event data must be canonical base64; anything else fails the test right here.
std::string decode_base64(const std::string& text) {
  auto bytes = text::base64_decode(text);
  EXPECT_TRUE(bytes) << "not canonical base64: " << text.substr(0, 80);
  return bytes.value_or(std::string());
}

// One surface's "terminal-output" events, joined.
struct OutputStream {
  std::string bytes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // offset, next_offset
};

class TerminalE2E : public ::testing::Test {
 protected:
  explicit TerminalE2E(HostOptions options = host_options()) : host_(std::move(options)) {}

  Json ok(std::string_view cmd, const Json& args = nullptr) { return expect_ok(host_, cmd, args); }
  std::string error(std::string_view cmd, const Json& args = nullptr) {
    return expect_error(host_, cmd, args);
  }

  // A workspace (with its own first shell) and a /bin/sh terminal in it.
  std::string spawn_sh() {
    if (workspace_.empty()) workspace_ = ok("workspace_create")["handle"];
    Json info = ok("terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", workspace_}});
    return info["id"];
  }
  void write(const std::string& surface, const std::string& data) {
    EXPECT_EQ(ok("terminal_write", {{"surface", surface}, {"data", data}}), Json());
  }

  OutputStream output_of(const std::string& surface) {
    OutputStream stream;
    for (const auto& e : host_.events()) {
      if (e["event"] != "terminal-output" || e["payload"]["surface"] != surface) continue;
      stream.bytes += decode_base64(e["payload"]["data_base64"]);
      stream.ranges.emplace_back(e["payload"]["offset"], e["payload"]["next_offset"]);
    }
    return stream;
  }
  bool wait_output(const std::string& surface, const std::string& needle) {
    return wait_until([&] { return output_of(surface).bytes.find(needle) != std::string::npos; });
  }
  std::vector<Json> exits_of(const std::string& surface) {
    std::vector<Json> out;
    for (const auto& e : host_.events()) {
      if (e["event"] == "terminal-exit" && e["payload"]["surface"] == surface) out.push_back(e);
    }
    return out;
  }
  Json listed(const std::string& surface) {
    for (const auto& t : ok("terminal_list")) {
      if (t["id"] == surface) return t;
    }
    return Json();
  }
  // The pid printed after "<tag>=" by the shell, once it is there.
  int printed_pid(const std::string& surface, const std::string& tag) {
    int pid = 0;
    EXPECT_TRUE(wait_until([&] {
      const std::string out = output_of(surface).bytes;
      const auto at = out.rfind(tag + "=");
      if (at == std::string::npos) return false;
      const auto from = at + tag.size() + 1;
      if (from >= out.size() || !std::isdigit(static_cast<unsigned char>(out[from]))) return false;
      const auto end = out.find('.', from);
      if (end == std::string::npos) return false;
      pid = std::stoi(out.substr(from, end - from));
      return true;
    }));
    return pid;
  }

  HostProcess host_;
  std::string workspace_;
};

TEST_F(TerminalE2E, OutputEventsJoinAndEachSessionEndsOnce) {
  EXPECT_EQ(error("terminal_spawn", {{"executable", "/bin/sh"}}),
            "an active workspace is required");
  const std::string surface = spawn_sh();
  // A NUL byte reaches the front end like any other.
  write(surface, "echo $((6*7))x; printf '\\377\\376!\\n'; printf 'N\\000U\\n'\n");
  ASSERT_TRUE(wait_output(surface, std::string("N\0U", 3)));
  EXPECT_NE(output_of(surface).bytes.find("\xff\xfe!"), std::string::npos);
  auto stream = output_of(surface);
  EXPECT_NE(stream.bytes.find("42x"), std::string::npos);
  ASSERT_FALSE(stream.ranges.empty());
  EXPECT_EQ(stream.ranges.front().first, 0u);
  for (std::size_t i = 1; i < stream.ranges.size(); ++i) {
    EXPECT_EQ(stream.ranges[i].first, stream.ranges[i - 1].second);
  }
  EXPECT_EQ(stream.ranges.back().second, stream.bytes.size());

  // Payload keys leave in sorted order.
  bool checked = false;
  for (const auto& line : host_.protocol_lines()) {
    if (!line.starts_with("{\"event\":\"terminal-output\"")) continue;
    if (line.find(surface) == std::string::npos) continue;
    const auto data = line.find("{\"data_base64\":\"");
    const auto next = line.find("\",\"next_offset\":");
    const auto offset = line.find(",\"offset\":");
    const auto tail = line.find(",\"surface\":\"" + surface + "\"}}");
    EXPECT_TRUE(data < next && next < offset && offset < tail && tail != std::string::npos) << line;
    checked = true;
  }
  EXPECT_TRUE(checked);

  write(surface, "exit 3\n");
  ASSERT_TRUE(host_.wait_event("terminal-exit", 10s,
                               [&](const Json& e) { return e["payload"]["surface"] == surface; }));
  const std::string exit_line =
      "{\"event\":\"terminal-exit\",\"payload\":{\"error\":null,"
      "\"exit_code\":3,\"expected\":false,\"surface\":\"" +
      surface + "\"}}";
  EXPECT_TRUE(host_.wait_for_line([&](const std::string& l) { return l == exit_line; }, 1s));
  // The lifecycle recorder stored the end.
  ASSERT_TRUE(wait_until([&] { return listed(surface)["status"] == "failed"; }));
  EXPECT_EQ(listed(surface)["exit_code"], 3);
  EXPECT_EQ(listed(surface)["running"], false);

  host_.close_stdin();
  EXPECT_EQ(host_.wait_exit(), 0);
  EXPECT_EQ(exits_of(surface).size(), 1u);
}

TEST_F(TerminalE2E, ReadReturnsWhatTheShellPrintedFromAnyOffset) {
  const std::string surface = spawn_sh();
  write(surface, "head -c 300000 /dev/zero | tr '\\0' a; echo; echo end$((1+1))\n");
  ASSERT_TRUE(wait_output(surface, "end2"));
  const auto stream = output_of(surface);

  Json first = ok("terminal_read", {{"surface", surface}, {"limit", 1000000}});
  EXPECT_EQ(first["offset"], 0);
  EXPECT_EQ(first["next_offset"], 262144);
  EXPECT_EQ(first["truncated"], false);
  ASSERT_EQ(first["bytes"].size(), 262144u);
  EXPECT_EQ(first["data"].get<std::string>(), stream.bytes.substr(0, 262144));
  EXPECT_EQ(first["surface"], surface);

  Json rest = ok("surface_read", {{"surface", surface}, {"offset", first["next_offset"]}});
  EXPECT_EQ(rest["offset"], 262144);
  // The prompt after the last line may be read back before its event has arrived.
  const auto read_end = rest["next_offset"].get<std::size_t>();
  ASSERT_TRUE(wait_until([&] { return output_of(surface).bytes.size() >= read_end; }));
  EXPECT_EQ(first["data"].get<std::string>() + rest["data"].get<std::string>(),
            output_of(surface).bytes.substr(0, read_end));

  Json middle = ok("terminal_read", {{"surface", surface}, {"offset", 5}, {"limit", 3}});
  EXPECT_EQ(middle["data"], stream.bytes.substr(5, 3));
  EXPECT_EQ(middle["bytes"].size(), 3u);
  EXPECT_EQ(middle["next_offset"], 8);
  // A fractional or negative offset counts as none: read from the oldest byte.
  EXPECT_EQ(ok("terminal_read", {{"surface", surface}, {"offset", 1.5}, {"limit", 1}})["offset"],
            0);

  // A surface whose session is gone reads empty at the asked offset.
  EXPECT_EQ(ok("terminal_kill", {{"surface", surface}}), Json());
  EXPECT_EQ(ok("terminal_read", {{"surface", surface}, {"offset", 77}}),
            Json({{"surface", surface},
                  {"offset", 77},
                  {"next_offset", 77},
                  {"truncated", false},
                  {"data", ""},
                  {"bytes", Json::array()}}));
  EXPECT_EQ(error("terminal_read", {{"offset", 1}}), "surface required");
  EXPECT_EQ(error("surface_read", {{"surface", "surface:nope"}}).substr(0, 20),
            "invalid surface id: ");
}

TEST_F(TerminalE2E, WritesReachTheShellAndBadInputIsRefused) {
  const std::string surface = spawn_sh();
  // "echo hi" as numbers, and the same through the surface alias.
  EXPECT_EQ(ok("terminal_write",
               {{"surface", surface}, {"bytes", {101, 99, 104, 111, 32, 104, 105, 10}}}),
            Json());
  EXPECT_EQ(ok("surface_write", {{"surface", surface}, {"data", "echo x$((1+2))\n"}}), Json());
  ASSERT_TRUE(wait_output(surface, "x3"));
  EXPECT_NE(output_of(surface).bytes.find("hi\r\n"), std::string::npos);

  const std::pair<Json, std::string> refused[] = {
      {{{"data", "x"}}, "surface required"},
      {{{"surface", surface}, {"data", "x"}, {"bytes", {1}}},
       "data and bytes cannot both be provided"},
      {{{"surface", surface}, {"bytes", {256}}}, "byte value out of range"},
      {{{"surface", surface}, {"bytes", {-1}}}, "bytes entries must be numbers"},
      {{{"surface", surface}, {"bytes", {1.5}}}, "bytes entries must be numbers"},
      {{{"surface", surface}, {"bytes", "hi"}}, "bytes must be an array"},
      {{{"surface", surface}, {"data", 5}}, "data must be a string"},
      {{{"surface", surface}, {"data", nullptr}, {"bytes", nullptr}}, "data or bytes is required"},
      {{{"surface", "surface:00000000-0000-4000-8000-000000000000"}, {"data", "x"}},
       "Session not found: 00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(error("terminal_write", args), text);
  EXPECT_EQ(ok("terminal_write", {{"surface", surface}, {"bytes", Json::array()}}), Json());
}

TEST_F(TerminalE2E, ResizeIsWhatTheShellSees) {
  const std::string surface = spawn_sh();
  EXPECT_EQ(ok("terminal_resize", {{"surface", surface}, {"cols", 100}, {"rows", 30}}), Json());
  write(surface, "stty size\n");
  ASSERT_TRUE(wait_output(surface, "30 100"));
  // Only the rows change: still a resize.
  EXPECT_EQ(ok("terminal_resize", {{"surface", surface}, {"cols", 100}, {"rows", 41}}), Json());
  write(surface, "stty size\n");
  ASSERT_TRUE(wait_output(surface, "41 100"));
  EXPECT_EQ(ok("surface_resize", {{"surface", surface}, {"cols", 5}, {"rows", 5}}), Json());
  write(surface, "stty size\n");
  ASSERT_TRUE(wait_output(surface, "8 20"));
  EXPECT_EQ(listed(surface)["cols"], 20);

  EXPECT_EQ(error("terminal_resize", {{"cols", 1}}), "surface required");
  EXPECT_EQ(error("terminal_resize", {{"surface", surface}, {"cols", 70000}, {"rows", 1}}),
            "cols required");
  EXPECT_EQ(error("terminal_resize", {{"surface", surface}, {"cols", 80}}), "rows required");
  EXPECT_EQ(error("terminal_resize", {{"surface", surface}, {"cols", 0}, {"rows", 24}}),
            "terminal cols and rows must be greater than zero");
}

TEST_F(TerminalE2E, ASizeSetJustBeforeTheHostEndsIsKept) {
  const std::string surface = spawn_sh();
  EXPECT_EQ(ok("terminal_resize", {{"surface", surface}, {"cols", 91}, {"rows", 33}}), Json());
  host_.close_stdin();
  ASSERT_EQ(host_.wait_exit(), 0);

  HostProcess again(host_options());
  Json found;
  const Json list = again.call("terminal_list")["result"];
  for (const auto& t : list) {
    if (t["id"] == surface) found = t;
  }
  EXPECT_EQ(found["cols"], 91);
  EXPECT_EQ(found["rows"], 33);
}

TEST_F(TerminalE2E, KillEndsTheShellAndItsChildren) {
  const std::string surface = spawn_sh();
  const int shell = listed(surface)["pid"];
  write(surface, "sleep 1000 & echo child=$!.\n");
  const int child = printed_pid(surface, "child");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(process_alive(child));

  EXPECT_EQ(ok("terminal_kill", {{"surface", surface}}), Json());
  EXPECT_TRUE(wait_until([&] { return !process_alive(shell) && !process_alive(child); }));
  auto exit = host_.wait_event("terminal-exit", 10s,
                               [&](const Json& e) { return e["payload"]["surface"] == surface; });
  ASSERT_TRUE(exit);
  EXPECT_EQ((*exit)["payload"]["expected"], true);
  const Json record = listed(surface);
  EXPECT_EQ(record["status"], "exited");
  EXPECT_EQ(record["running"], false);
  EXPECT_EQ(ok("surface_destroy", {{"surface", surface}}), Json());  // nothing left to stop
}

// What a terminal started with setsid left its session, not its terminal: it ends with a
// kill of that terminal (and no other), and with the host.
TEST_F(TerminalE2E, WhatLeftTheSessionEndsWithItsTerminalAndWithTheHost) {
  const std::string killed = spawn_sh();
  const std::string kept = spawn_sh();
  auto escape = [&](const std::string& surface) {
    write(surface, "setsid -f /bin/sh -c 'echo escaped=$$.; exec sleep 1000'\n");
    return printed_pid(surface, "escaped");
  };
  const int first = escape(killed);
  const int second = escape(kept);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(process_alive(first));

  EXPECT_EQ(ok("terminal_kill", {{"surface", killed}}), Json());
  EXPECT_TRUE(wait_until([&] { return !process_alive(first); }));
  EXPECT_TRUE(process_alive(second));
  host_.close_stdin();
  ASSERT_EQ(host_.wait_exit(), 0);
  EXPECT_FALSE(process_alive(second));
}

// A write that waits on a shell that does not read is answered once the front end's input
// ends (its session is being stopped), and the host ends without waiting the write out.
TEST_F(TerminalE2E, EndOfInputAnswersAWriteToAShellThatDoesNotRead) {
  ok("workspace_create");
  const std::string surface =
      ok("terminal_spawn", {{"executable", "/bin/sh"},
                            {"args", {"-c", "stty raw -echo; echo READY; exec sleep 1000"}}})["id"];
  ASSERT_TRUE(wait_output(surface, "READY"));
  const std::string id =
      host_.send("terminal_write", {{"surface", surface}, {"data", std::string(1 << 20, 'a')}});
  host_.close_stdin();
  // Well inside the thirty seconds a write may otherwise wait for its shell.
  ASSERT_EQ(host_.wait_exit(20s), 0);
  // The answer was written before the exit; the wait ends at the end of the output at the
  // latest, so its bound only has to outlast a slow reader thread.
  const auto answer = host_.wait_response(id);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false) << answer->dump();
}

TEST_F(TerminalE2E, RestartBringsANewShellThatShowsTheOldOutput) {
  const std::string surface = spawn_sh();
  write(surface, "echo before$((1+1))\n");
  ASSERT_TRUE(wait_output(surface, "before2"));
  const int old_shell = listed(surface)["pid"];

  Json info = ok("terminal_restart", {{"surface", surface}});
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["status"], "running");
  EXPECT_EQ(info["restart_count"], 1);
  EXPECT_NE(info["pid"], old_shell);
  EXPECT_TRUE(wait_until([&] { return !process_alive(old_shell); }));

  write(surface, "echo after$((2+1))\n");
  ASSERT_TRUE(wait_output(surface, "after3"));
  Json read = ok("terminal_read", {{"surface", surface}, {"offset", 0}});
  const std::string text = read["data"];
  ASSERT_NE(text.find("before2"), std::string::npos);
  EXPECT_LT(text.find("before2"), text.find("after3"));

  Json titled =
      ok("terminal_update_metadata", {{"surface", surface}, {"title", " build "}, {"cwd", "/srv"}});
  EXPECT_EQ(titled["title"], "build");
  EXPECT_EQ(titled["reported_cwd"], "/srv");
  EXPECT_EQ(titled["restart_count"], 1);
  EXPECT_EQ(error("terminal_update_metadata", {{"surface", surface}, {"title", "a\nb"}}),
            "terminal metadata contains control characters");
}

TEST_F(TerminalE2E, EnsureTerminalFollowsItsThreeRules) {
  TempFolder scripts;
  const fs::path later = scripts.path() / "later-shell";
  const std::string ws = ok("workspace_create")["handle"];
  EXPECT_EQ(ok("workspace_ensure_terminal", {{"workspace", ws}}),
            Json({{"ok", true}, {"created", false}, {"reason", "already_running"}}));

  // A terminal whose shell could not start, and the first one killed.
  Json failed = host_.call("pane_create", {{"workspace", ws}, {"executable", later.string()}});
  EXPECT_EQ(failed["ok"], false);
  for (const auto& t : ok("terminal_list")) {
    if (t["status"] == "running") ok("terminal_kill", {{"surface", t["id"]}});
  }
  // Now its program exists: ensure brings the failed one back, not the killed one.
  {
    std::ofstream script(later);
    script << "#!/bin/sh\nexec /bin/sh\n";
  }
  ::chmod(later.c_str(), 0755);
  EXPECT_EQ(ok("workspace_ensure_terminal", {{"handle", ws}}),
            Json({{"ok", true}, {"created", false}, {"restored", 1}}));
  int running = 0;
  for (const auto& t : ok("terminal_list")) {
    if (t["running"] == true) {
      ++running;
      EXPECT_EQ(t["executable"], later.string());
      EXPECT_EQ(t["restored_after_restart"], true);
    }
  }
  EXPECT_EQ(running, 1);

  for (const auto& t : ok("terminal_list")) ok("terminal_kill", {{"surface", t["id"]}});
  Json created = ok("workspace_ensure_terminal", {{"workspace", ws}});
  EXPECT_EQ(created["created"], true);
  EXPECT_EQ(created.size(), 4u);
  EXPECT_EQ(listed(created["surface"])["running"], true);

  EXPECT_EQ(error("workspace_ensure_terminal"), "workspace required");
  EXPECT_EQ(error("workspace_ensure_terminal",
                  {{"workspace", "workspace:00000000-0000-4000-8000-000000000000"}}),
            "Workspace not found: 00000000-0000-4000-8000-000000000000");
}

// A front end that stops reading: the observer holds the harness's reader while closed.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
};

HostOptions gated_options(Gate& gate) {
  HostOptions options = host_options();
  options.line_observer = [&gate](std::string_view) { gate.pass(); };
  return options;
}

class SlowFrontEndE2E : public TerminalE2E {
 protected:
  SlowFrontEndE2E() : TerminalE2E(gated_options(gate_)) {}
  ~SlowFrontEndE2E() override { gate_.open(); }
  static Gate gate_;
};
Gate SlowFrontEndE2E::gate_;

TEST_F(SlowFrontEndE2E, LostEventsAreReportedOnceAndOutputCarriesOn) {
  TempFolder marks;
  const fs::path printed = marks.path() / "printed";
  const fs::path answered = marks.path() / "answered";
  ok("workspace_create");
  // No prompt, so the shell's last output is known exactly: "FINL" below.
  const std::string surface =
      ok("terminal_spawn",
         {{"executable", "/bin/sh"}, {"args", {"-c", "exec env PS1= /bin/sh -i"}}})["id"];

  gate_.close();
  // Far more output than the 512 events the channel holds for the stalled forwarder.
  host_.send("terminal_write",
             {{"surface", surface},
              {"data", "head -c 40000000 /dev/zero | tr '\\0' a; echo END; touch " +
                           printed.string() + "\n"}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(printed); }, 120s));
  // Requests are still served while nobody reads the answers. The marker is printed before
  // the file appears, but the session may read it only after the gate opens: one or two
  // events may follow the gap. The forwarder resumes half a ring behind the newest event,
  // so they cannot make it lag a second time.
  host_.send("terminal_write", {{"surface", surface},
                                {"data", "printf 'F%sL' IN; touch " + answered.string() + "\n"}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(answered); }, 30s));
  gate_.open();

  // The end of the output once the session has taken in the final marker.
  std::uint64_t end = 0;
  ASSERT_TRUE(wait_until([&] {
    end = ok("terminal_read", {{"surface", surface}, {"offset", UINT64_MAX}})["offset"];
    return end >= 4 &&
           ok("terminal_read", {{"surface", surface}, {"offset", end - 4}})["data"] == "FINL";
  }));
  ASSERT_TRUE(host_.wait_event("terminal-output", 60s, [&](const Json& e) {
    return e["payload"]["surface"] == surface && e["payload"]["next_offset"] == end;
  }));

  std::size_t lag_lines = 0;
  for (const auto& line : host_.log_lines()) {
    if (line.find("terminal event forwarder lagged skipped=") != std::string::npos) ++lag_lines;
  }
  EXPECT_EQ(lag_lines, 1u);
  const auto stream = output_of(surface);
  std::size_t gaps = 0;
  for (std::size_t i = 1; i < stream.ranges.size(); ++i) {
    ASSERT_GE(stream.ranges[i].first, stream.ranges[i - 1].second);
    if (stream.ranges[i].first > stream.ranges[i - 1].second) ++gaps;
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_EQ(stream.ranges.back().second, end);
  EXPECT_NE(stream.bytes.find("END"), std::string::npos);
}

}  // namespace
}  // namespace zelk::testing
