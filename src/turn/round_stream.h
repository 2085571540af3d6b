#pragma once
// One streamed model round, shared by a turn's rounds and the continuation of a paused tool
// loop: the request goes out, reasoning and content reach the front end as they arrive (the
// reasoning wrapped in thinking tags), and the reply's tool calls are assembled. Internal to
// the turn engine.
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "provider/request.h"
#include "provider/stream.h"
#include "runtime/cancellation.h"

namespace zelk::turn {

// Receives each piece of text the round shows, tags included; `reasoning` marks the pieces
// of the reasoning channel.
using RoundTextSink = std::function<void(const std::string& text, bool reasoning)>;

struct StreamedRound {
  // Every piece sent to the sink, in order; calls recovered from it are stripped.
  std::string text;
  std::optional<std::string> finish_reason;
  // The stream's last error; the round goes on reading after one.
  std::optional<std::string> error;
  bool cancelled = false;
  // Only for a round that ended without error or cancellation.
  std::vector<provider::ToolCall> calls;
};

// `shown`, when given, is called once the pieces of everything that had arrived were sent,
// before the round waits for more and at its end: a sink that holds pieces hands them on then.
// The request runs on the calling thread.
StreamedRound stream_model_round(const provider::ChatStreamClient& client, const std::string& model,
                                 const std::vector<provider::ChatRequestMessage>& messages,
                                 const std::shared_ptr<const provider::ToolList>& tools,
                                 const runtime::CancellationToken& token, const RoundTextSink& send,
                                 const std::function<void()>& shown = {});

}  // namespace zelk::turn
