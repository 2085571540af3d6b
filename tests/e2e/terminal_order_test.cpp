// Writes and resizes to one terminal sent without waiting for their answers: they take effect
// in the order they were sent, and a terminal that reads nothing holds up nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/temp_folder.h"
#include "support/wait.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class TerminalOrderE2E : public ::testing::Test {
 protected:
  Json ok(std::string_view cmd, const Json& args = nullptr) { return expect_ok(host_, cmd, args); }

  std::string spawn(const std::string& script) {
    if (workspace_.empty()) workspace_ = ok("workspace_create")["handle"];
    return ok(
        "terminal_spawn",
        {{"executable", "/bin/sh"}, {"args", {"-c", script}}, {"workspace", workspace_}})["id"];
  }

  std::string output_of(const std::string& surface) {
    std::string bytes;
    for (const auto& e : host_.events()) {
      if (e["event"] != "terminal-output" || e["payload"]["surface"] != surface) continue;
      bytes += text::base64_decode(e["payload"]["data_base64"].get<std::string>()).value_or("");
    }
    return bytes;
  }

  // Sends every request in one write, as a front end that does not wait for answers does;
  // answers their ids.
  std::vector<std::string> send_together(const std::vector<std::pair<std::string, Json>>& requests,
                                         const std::string& prefix) {
    std::string lines;
    std::vector<std::string> ids;
    for (const auto& [cmd, args] : requests) {
      ids.push_back(prefix + std::to_string(ids.size()));
      lines += Json{{"id", ids.back()}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    }
    host_.send_raw(lines);
    return ids;
  }

  HostProcess host_{host_options()};
  std::string workspace_;
};

// A text of `size` bytes in lines of at most 60, so that a shell in line mode takes it whole.
std::string payload(std::size_t size, char tag) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    out += (i % 60 == 59) ? '\n' : static_cast<char>(tag + i % 7);
  }
  out.back() = '\n';
  return out;
}

// Small and large writes, with resizes between them, to a shell that prints each text back
// and the terminal's size when asked. The output is checked byte for byte: each "stty size"
// shows the resize sent just before it. A text longer than the terminal holds follows each
// "stty size", so the next resize can only be carried out once the shell has run it.
TEST_F(TerminalOrderE2E, PipelinedWritesAndResizesTakeEffectInTheOrderSent) {
  const std::string surface = spawn("stty -echo -onlcr; echo READY; PS1= PS2= exec /bin/sh");
  ASSERT_TRUE(wait_until([&] { return output_of(surface).find("READY\n") != std::string::npos; }));

  struct Size {
    int cols, rows;
  };
  const std::vector<Size> sizes = {{100, 30}, {100, 30}, {90, 25}, {132, 50}, {20, 8}, {80, 24}};
  const std::vector<std::size_t> text_sizes = {1, 300, 20000, 2, 5000, 7, 64, 9000};
  std::vector<std::pair<std::string, Json>> requests;
  std::string expected = "READY\n";
  auto add_text = [&](std::size_t size, char tag) {
    const std::string text = payload(size, tag);
    requests.push_back(
        {"terminal_write", {{"surface", surface}, {"data", "cat <<'END'\n" + text + "END\n"}}});
    expected += text;
  };
  for (std::size_t step = 0; step < sizes.size(); ++step) {
    for (std::size_t i = step % 3; i < text_sizes.size(); i += 3) {
      add_text(text_sizes[i], static_cast<char>('a' + (step + i) % 20));
    }
    const Size size = sizes[step];
    requests.push_back(
        {"terminal_resize", {{"surface", surface}, {"cols", size.cols}, {"rows", size.rows}}});
    requests.push_back({"terminal_write", {{"surface", surface}, {"data", "stty size\n"}}});
    expected += std::to_string(size.rows) + " " + std::to_string(size.cols) + "\n";
    add_text(40000 + step, 'k');
  }
  requests.push_back({"terminal_write", {{"surface", surface}, {"data", "echo DONE\n"}}});
  expected += "DONE\n";
  const auto ids = send_together(requests, "w");

  for (const std::string& id : ids) {
    auto answer = host_.wait_response(id, 60s);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  }
  ASSERT_TRUE(wait_until([&] { return output_of(surface).size() >= expected.size(); }, 60s));
  const std::string got = output_of(surface);
  const auto at =
      std::mismatch(expected.begin(), expected.end(), got.begin()).first - expected.begin();
  EXPECT_TRUE(got == expected) << "first difference at byte " << at << ": "
                               << got.substr(at > 40 ? at - 40 : 0, 120);

  for (const auto& t : ok("terminal_list")) {
    if (t["id"] != surface) continue;
    EXPECT_EQ(t["cols"], sizes.back().cols);
    EXPECT_EQ(t["rows"], sizes.back().rows);
  }
}

// Thousands of keystroke-sized writes sent in one go reach the program byte for byte.
TEST_F(TerminalOrderE2E, ThousandsOfSmallWritesSentTogetherArriveInOrder) {
  TempFolder folder;
  const fs::path file = folder.path() / "typed";
  const std::string surface =
      spawn("stty raw -echo; echo READY; exec cat > '" + file.string() + "'");
  ASSERT_TRUE(wait_until([&] { return output_of(surface).find("READY") != std::string::npos; }));
  std::vector<std::pair<std::string, Json>> requests;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = std::to_string(i) + (i % 97 == 0 ? std::string(3000, '.') : "") + "\n";
    requests.push_back({"terminal_write", {{"surface", surface}, {"data", line}}});
    expected += line;
  }
  const std::size_t before = host_.responses().size();
  const auto ids = send_together(requests, "k");
  ASSERT_TRUE(host_.wait_response_count(before + ids.size(), 60s));
  for (const Json& r : host_.responses()) EXPECT_EQ(r["ok"], true) << r.dump();
  auto file_size = [&] {
    std::error_code ec;
    return fs::file_size(file, ec);
  };
  ASSERT_TRUE(wait_until([&] { return file_size() >= expected.size(); }, 60s));
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == expected);
}

// A terminal whose program reads nothing, sent 2,000 writes: an unrelated request is answered
// at once, and so is a kill of that terminal, which answers the writes still queued with an
// error; the host then ends at once with its input.
TEST_F(TerminalOrderE2E, ATerminalThatReadsNothingHoldsUpNothingElse) {
  const std::string surface = spawn("stty raw -echo; echo READY; exec sleep 1000");
  ASSERT_TRUE(wait_until([&] { return output_of(surface).find("READY") != std::string::npos; }));
  std::vector<std::pair<std::string, Json>> requests;
  for (int i = 0; i < 2000; ++i) {
    requests.push_back({"terminal_write", {{"surface", surface}, {"data", std::string(100, 'x')}}});
  }
  const std::size_t before = host_.responses().size();
  const auto ids = send_together(requests, "s");

  // Well inside the thirty seconds a queued write waits for its terminal.
  const std::string listed = host_.send("workspace_list");
  auto list = host_.wait_response(listed, 10s);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["ok"], true);
  const std::string killed = host_.send("terminal_kill", {{"surface", surface}});
  auto kill = host_.wait_response(killed, 10s);
  ASSERT_TRUE(kill);
  EXPECT_EQ((*kill)["ok"], true) << kill->dump();

  ASSERT_TRUE(host_.wait_response_count(before + ids.size() + 2, 10s));
  std::size_t taken = 0, dropped = 0;
  for (const Json& answer : host_.responses()) {
    if (!answer["id"].get<std::string>().starts_with("s")) continue;
    if (answer["ok"] == true) {
      ++taken;
    } else {
      EXPECT_EQ(answer["error"], "Internal error: terminal write response dropped");
      ++dropped;
    }
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(taken + dropped, ids.size());
  host_.close_stdin();
  EXPECT_EQ(host_.wait_exit(10s), 0);
}

// A terminal whose program reads nothing holds at most 16 MiB of queued input. The write that
// would pass that is refused at once, and so is every write after it until the queue has
// drained; the program then gets exactly the accepted bytes, in order.
TEST_F(TerminalOrderE2E, WritesPastTheQueuesBoundAreRefusedAtOnceUntilItDrains) {
  TempFolder folder;
  const fs::path file = folder.path() / "typed";
  const std::string surface =
      spawn("stty raw -echo; echo READY; cd '" + folder.path().string() +
            "' && while [ ! -e go ]; do sleep 0.01; done; exec cat > typed");
  ASSERT_TRUE(wait_until([&] { return output_of(surface).find("READY") != std::string::npos; }));

  std::vector<std::pair<std::string, Json>> requests;
  std::string accepted;
  for (int i = 0; i < 16; ++i) {
    const std::string part(1u << 20, static_cast<char>('a' + i));
    requests.push_back({"terminal_write", {{"surface", surface}, {"data", part}}});
    accepted += part;
  }
  requests.push_back({"terminal_write", {{"surface", surface}, {"data", std::string(1u << 20, 'q')}}});
  requests.push_back({"terminal_write", {{"surface", surface}, {"data", "r"}}});
  const auto ids = send_together(requests, "c");

  // Well inside the thirty seconds a queued write waits for its terminal.
  for (std::size_t i = 16; i < ids.size(); ++i) {
    auto refused = host_.wait_response(ids[i], 10s);
    ASSERT_TRUE(refused) << ids[i];
    EXPECT_EQ((*refused)["error"],
              "Internal error: terminal is not reading its input; writes are refused until the "
              "queued input has gone in");
  }
  // The accepted ones wait in the queue, unanswered.
  const std::vector<std::string> queued_ids(ids.begin(), ids.begin() + 16);
  for (const Json& answer : host_.responses()) {
    EXPECT_EQ(std::count(queued_ids.begin(), queued_ids.end(), answer["id"]), 0) << answer.dump();
  }

  std::ofstream(folder.path() / "go").put('\n');
  for (std::size_t i = 0; i < 16; ++i) {
    auto answer = host_.wait_response(ids[i], 30s);
    ASSERT_TRUE(answer) << ids[i];
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  }
  ok("terminal_write", {{"surface", surface}, {"data", "end"}});
  accepted += "end";
  auto file_size = [&] {
    std::error_code ec;
    return fs::file_size(file, ec);
  };
  ASSERT_TRUE(wait_until([&] { return file_size() >= accepted.size(); }, 60s));
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == accepted);
}

// Page waits holding every worker of the pool, and more queued behind them, hold up neither a
// ping, nor a kill, nor the answer of a write the terminal took: all three are answered while
// not one of the waits is over.
TEST_F(TerminalOrderE2E, QuickCommandsAreAnsweredWhileBlockedJobsHoldEveryWorker) {
  const std::string surface = spawn("stty raw -echo; echo READY; exec cat >/dev/null");
  ASSERT_TRUE(wait_until([&] { return output_of(surface).find("READY") != std::string::npos; }));
  std::vector<std::pair<std::string, Json>> waits;
  for (int i = 0; i < 600; ++i) waits.push_back({"browser_wait", {{"ms", 3000}}});
  const auto wait_ids = send_together(waits, "b");
  const auto quick_ids = send_together({{"system_ping", nullptr},
                                        {"terminal_write", {{"surface", surface}, {"data", "x"}}},
                                        {"terminal_kill", {{"surface", surface}}}},
                                       "q");
  for (const std::string& id : quick_ids) {
    auto answer = host_.wait_response(id, 30s);
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  }
  for (const Json& answer : host_.responses()) {
    EXPECT_FALSE(answer["id"].get<std::string>().starts_with("b")) << "a wait ended first";
  }
  ASSERT_TRUE(host_.wait_response(wait_ids.back(), 60s));
}

}  // namespace
}  // namespace zelk::testing
