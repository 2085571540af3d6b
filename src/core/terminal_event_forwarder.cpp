#include "core/terminal_event_forwarder.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/handles.h"
#include "core/service.h"
#include "core/terminal_io.h"
#include "runtime/logging.h"
#include "terminal/service.h"
#include "terminal/session.h"
#include "text/base64.h"

namespace zelk::core {

nlohmann::json terminal_output_payload(const terminal::OutputEvent& event) {
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"data_base64", text::base64_encode(event.data ? *event.data : std::string())},
      {"offset", event.offset},
      {"next_offset", event.next_offset()},
  };
}

nlohmann::json terminal_exit_payload(const terminal::ExitEvent& event) {
  return nlohmann::json{
      {"surface", core::surface_handle(event.surface_id)},
      {"exit_code", event.exit_code ? nlohmann::json(*event.exit_code) : nlohmann::json(nullptr)},
      {"error", event.error ? nlohmann::json(*event.error) : nlohmann::json(nullptr)},
      {"expected", event.expected},
  };
}

namespace {

// The most output one merged event carries: about half of what a flood brings in one hold,
// so a hold's output leaves as a few lines right after it. Larger events (512 KiB was
// tried) leave in bursts of several milliseconds' output, and those slow the terminal's
// own reader: a 64 MiB flood reached the front end about 4 % later.
constexpr std::size_t kMergeLimit = 128 * 1024;
// A chunk at least this large means the terminal had more ready than one read takes: a
// flood, not a keystroke's echo or a prompt.
constexpr std::size_t kFloodChunkBytes = 16 * 1024;
// How long output of a flood may gather before it leaves. Far below what a person notices,
// and it spares the terminal's reader a wake-up of this thread per chunk and the front end
// a line per chunk: every wake-up here takes time from the terminal's own reader.
constexpr std::chrono::microseconds kFloodHold{2000};
// The most a sender's turn writes: one event's line, a terminal chunk in base64, with room
// to spare for its other members.
constexpr std::size_t kSenderTurnBytes = terminal::kOutputChunkBytes / 3 * 4 + 4096;
// Holds one output may wait through: a flood too slow to fill an event soon still reaches
// the screen every few milliseconds.
constexpr int kMaxHolds = 2;

// Output of one surface waiting to be written, grown while its next chunk follows on.
class MergedOutput {
 public:
  explicit MergedOutput(std::shared_ptr<protocol::EventSink> output) : output_(std::move(output)) {}

  void add(const terminal::OutputEvent& event) {
    const std::string_view data = event.data ? std::string_view(*event.data) : std::string_view();
    if (!parts_.empty() && (event.surface_id != surface_ || event.offset != next_ ||
                            size_ + data.size() > kMergeLimit)) {
      flush();
    }
    if (parts_.empty()) {
      holds_ = 0;
      surface_ = event.surface_id;
      offset_ = event.offset;
      size_ = 0;
    }
    parts_.push_back(event.data);
    size_ += data.size();
    next_ = event.next_offset();
    if (data.size() >= kFloodChunkBytes) flood_ = true;
  }

  // How long to wait for more before the output in hand leaves: only while a flood is
  // arriving, and never twice without a flood's chunk in between. A short chunk amid a
  // flood (the reader found the terminal empty for a moment) does not end it: letting the
  // output go then would have the reader wake this thread again for the very next chunk.
  std::chrono::microseconds hold() {
    if (parts_.empty() || !flood_ || size_ >= kMergeLimit || holds_ == kMaxHolds) {
      return std::chrono::microseconds(0);
    }
    ++holds_;
    flood_ = false;
    return kFloodHold;
  }

  bool empty() const { return parts_.empty(); }

  void flush() {
    if (parts_.empty()) return;
    // Encoded part by part, never joined into one copy first.
    views_.clear();
    for (const auto& part : parts_) {
      if (part) views_.emplace_back(*part);
    }
    output_->write_line(terminal_output_line(surface_, offset_, views_, line_));
    parts_.clear();
    flood_ = false;  // a flood's chunk that has left holds nothing that comes later
  }

 private:
  std::shared_ptr<protocol::EventSink> output_;
  std::vector<std::shared_ptr<const std::string>> parts_;
  text::Uuid surface_;
  std::uint64_t offset_ = 0;
  std::uint64_t next_ = 0;
  std::size_t size_ = 0;
  bool flood_ = false;                   // a flood's chunk came since the last hold
  int holds_ = 0;                        // holds the output in hand has waited through
  std::vector<std::string_view> views_;  // storage reused across events
  std::string line_;
};

}  // namespace

const std::string& terminal_output_line(const text::Uuid& surface, std::uint64_t offset,
                                        std::string_view data, std::string& line) {
  return terminal_output_line(surface, offset, std::span(&data, 1), line);
}

const std::string& terminal_output_line(const text::Uuid& surface, std::uint64_t offset,
                                        std::span<const std::string_view> parts,
                                        std::string& line) {
  // Written by hand rather than through a JSON value: a busy terminal sends hundreds of
  // 44 KiB lines a second, and building, dumping and freeing a JSON tree for each costs
  // more than the pseudo terminal itself. Base64 and handles need no escaping; the member
  // order is the sorted one a JSON map writes.
  static constexpr std::string_view kHead =
      R"({"event":"terminal-output","payload":{"data_base64":")";
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  // As OutputEvent::next_offset: saturating.
  const std::uint64_t end = offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
  line.clear();
  line.reserve(kHead.size() + (size + 2) / 3 * 4 + 120);
  line += kHead;
  text::base64_encode_append(parts, line);
  line += R"(","next_offset":)";
  line += std::to_string(end);
  line += R"(,"offset":)";
  line += std::to_string(offset);
  line += R"(,"surface":")";
  line += core::surface_handle(surface);
  line += R"("}})";
  return line;
}

const std::string& terminal_output_line(const terminal::OutputEvent& event, std::string& line) {
  return terminal_output_line(event.surface_id, event.offset,
                              event.data ? std::string_view(*event.data) : std::string_view(),
                              line);
}

std::unique_ptr<TerminalEventTask> start_terminal_event_forwarder(
    CoreService& service, std::shared_ptr<protocol::EventSink> output) {
  auto task =
      start_terminal_event_forwarder(core::subscribe_terminal_events(service), std::move(output));
  // A short output (an echo, a prompt) is handed on by the terminal's own thread that read
  // it; a flood's chunks are left to the forwarder's thread, which gathers them.
  service.terminals().set_after_output([hand_on = task->hand_on_now()](std::size_t bytes) {
    if (bytes < kFloodChunkBytes) hand_on();
  });
  return task;
}

std::unique_ptr<TerminalEventTask> start_terminal_event_forwarder(
    terminal::TerminalEventReceiver events, std::shared_ptr<protocol::EventSink> output,
    TerminalEventTask::Pause pause) {
  // Used only by whoever hands on (TerminalEventTask's turn): one call at a time.
  auto merged = std::make_shared<MergedOutput>(output);
  auto on_event = [output, merged](const terminal::TerminalEvent& event) {
    if (const auto* out = std::get_if<terminal::OutputEvent>(&event)) {
      merged->add(*out);
    } else {
      merged->flush();
      protocol::emit_event(*output, "terminal-exit",
                           terminal_exit_payload(std::get<terminal::ExitEvent>(event)));
    }
  };
  auto on_lag = [merged](std::uint64_t skipped) {
    merged->flush();
    runtime::logger("zelk_host")->warn("terminal event forwarder lagged skipped={}", skipped);
  };
  auto on_idle = [merged] { merged->flush(); };
  auto hold_for = [merged] { return merged->hold(); };
  // A sender hands on only while nothing is in hand (no flood is gathering, whose hold is
  // the thread's) and the output has room for what it writes.
  auto sender_may_hand_on = [merged, output] {
    return merged->empty() && output->has_room(kSenderTurnBytes);
  };
  return std::make_unique<core::TerminalEventTask>(
      std::move(events), std::move(on_event), std::move(on_lag), std::move(on_idle),
      std::move(hold_for), std::move(pause), std::move(sender_may_hand_on));
}

}  // namespace zelk::core
