#pragma once
// One agent chat turn from the user's message to the result object: set-up, model rounds,
// the end of the turn. The layers above hand the engine what it cannot reach itself.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_state/state.h"
#include "protocol/answer.h"
#include "tools/records.h"
#include "turn/envelope_hooks.h"
#include "turn/resolution.h"
#include "turn/turn_request.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::protocol {
class EventSink;
}

namespace zelk::turn {

// An answer of the official image service.
struct ImageAnswer {
  std::string reply;
  std::vector<std::string> urls;
};

// Callbacks implemented by the host tools and the tool runner. An empty one stands for a
// service this build does not have yet: no invocations, no image service.
struct TurnHooks {
  // The newest `limit` invocations the tool runner holds for a conversation.
  std::function<std::vector<tools::ToolInvocation>(std::string_view conversation_id,
                                                   std::size_t limit)>
      list_invocations;
  // Every invocation the tool runner holds for a conversation, earlier turns included.
  std::function<std::uint32_t(std::string_view conversation_id)> count_invocations;
  // The official image service for one prompt: its reply and image links, or an error text.
  std::function<std::expected<ImageAnswer, std::string>(const std::string& prompt)> generate_image;
  // The services behind the marker envelopes, one handler per kind.
  EnvelopeHandlers envelopes;
  // Called before an approved call runs when its caller asks for a checkpoint.
  CheckpointHook checkpoint_before_mutation;
};

struct TurnEngineContext {
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<agent_state::AgentHostState> state;
  std::shared_ptr<protocol::EventSink> events;
  TurnHooks hooks;
  EnvLookup env = process_environment();
  // First pause before a failed model request is tried again; tests shorten it.
  std::chrono::milliseconds retry_delay{500};
  // Test seam: sees each child process the set-up starts (the git runs of @mentions) once
  // it runs, so a test can cancel the turn while one is in flight.
  std::function<void(int pid)> setup_child_started_for_tests{};
};

// The turn result object, or an error text for the few failures that fail the request
// ("conversation missing", a failed save).
protocol::Answer run_agent_chat_turn(TurnEngineContext& ctx, const TurnRequest& request);

}  // namespace zelk::turn
