#pragma once
// Drives a real TerminalService with real shells and follows its events with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/service.h"

namespace zelk::terminal::testing {

using namespace std::chrono_literals;

// A quiet /bin/sh: fixed prompt, no start-up files.
inline SpawnRequest sh_request(std::vector<std::string> args = {}) {
  SpawnRequest r;
  r.shell = ShellKind::custom_text("sh");
  r.executable = "/bin/sh";
  r.args = std::move(args);
  r.env = {{"PS1", "$ "}, {"ENV", ""}};
  r.cols = 80;
  r.rows = 24;
  return r;
}

inline SpawnRequest bash_request() {
  SpawnRequest r = sh_request({"--norc", "--noprofile", "-i"});
  r.shell = ShellKind::git_bash();
  r.executable = "bash";
  return r;
}

// Everything one receiver saw of one surface, checked as it arrives: output offsets must
// join without gaps, and nothing may follow an Exit.
class EventLog {
 public:
  EventLog(TerminalEventReceiver rx, text::Uuid surface) : rx_(std::move(rx)), surface_(surface) {}

  const std::string& output() const { return output_; }
  const std::vector<ExitEvent>& exits() const { return exits_; }
  std::uint64_t next_offset() const { return next_offset_; }
  std::uint64_t first_offset() const { return first_offset_.value_or(0); }
  bool closed() const { return closed_; }

  // Receives until `done` holds; false when the deadline passes first.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (closed_) return false;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0s) return false;
      auto item = rx_.recv_for(left);
      if (item) take(std::move(*item));
    }
    return true;
  }
  bool wait_output(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    return wait([&] { return output_.find(needle, search_from_) != std::string::npos; }, timeout);
  }
  bool wait_exit(std::chrono::milliseconds timeout = 10s) {
    return wait([&] { return !exits_.empty(); }, timeout);
  }
  // Takes everything up to the end of the channel (the service must be gone).
  void drain_to_close() {
    wait([] { return false; }, 10s);
  }
  // Later wait_output calls look only at output that arrives after this point.
  void mark() { search_from_ = output_.size(); }

 private:
  void take(TerminalEvents::Item item) {
    if (std::holds_alternative<runtime::Closed>(item)) {
      closed_ = true;
      return;
    }
    if (std::holds_alternative<runtime::Lagged>(item)) {
      ADD_FAILURE() << "event receiver lagged";
      return;
    }
    auto& event = std::get<TerminalEvent>(item);
    if (auto* out = std::get_if<OutputEvent>(&event)) {
      if (!(out->surface_id == surface_)) return;
      EXPECT_TRUE(exits_.empty()) << "output after exit";
      if (!first_offset_) {
        first_offset_ = out->offset;
      } else {
        EXPECT_EQ(out->offset, next_offset_) << "output offsets must join";
      }
      next_offset_ = out->next_offset();
      output_ += *out->data;
    } else {
      auto& exit = std::get<ExitEvent>(event);
      if (exit.surface_id == surface_) exits_.push_back(exit);
    }
  }

  TerminalEventReceiver rx_;
  text::Uuid surface_;
  std::string output_;
  std::size_t search_from_ = 0;
  std::optional<std::uint64_t> first_offset_;
  std::uint64_t next_offset_ = 0;
  std::vector<ExitEvent> exits_;
  bool closed_ = false;
};

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() : service_(std::make_unique<TerminalService>(kDefaultScrollbackLimit)) {}

  TerminalService& service() { return *service_; }

  // Subscribes, then starts the session, so that no event is missed.
  EventLog start(const SpawnRequest& request, text::Uuid surface = text::Uuid::new_v4()) {
    surface_ = surface;
    EventLog log(service_->subscribe_events(), surface);
    auto info = service_->spawn_session(surface, request);
    EXPECT_TRUE(info.has_value()) << info.error().display();
    return log;
  }

  void write(const std::string& bytes) {
    auto r = service_->write_session(surface_, bytes);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // Ends the service and takes every remaining event.
  void finish(EventLog& log) {
    service_.reset();
    log.drain_to_close();
    EXPECT_TRUE(log.closed());
  }

  std::unique_ptr<TerminalService> service_;
  text::Uuid surface_;
};

}  // namespace zelk::terminal::testing
