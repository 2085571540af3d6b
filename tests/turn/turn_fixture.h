/*
 * Runs whole turns in process for the turn tests. SetUp joins the services, store and agent host
 * state in one TurnEngineContext over a folder that belongs to the test; run_turn and
 * continue_turn then parse JSON arguments and hand them to the engine with that context. Model
 * requests reach the loopback provider through the base_url that base_args fills in, and event
 * lines land in a mutex-guarded sink that a test queries by event name. Replies are pushed to the
 * provider before the turn that uses them; the stored conversation, the ledger and the events are
 * read afterwards.
 */
#pragma once
// A real core service, store and agent host state over a fresh folder, a loopback model
// provider with the replies it can play, and the event lines a turn writes, captured.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "agent_state/state.h"
#include "conversation/conversations.h"
#include "core/service.h"
#include "protocol/event_sink.h"
#include "services/host_services.h"
#include "store/store.h"
#include "support/core_store.h"
#include "support/fake_provider.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "turn/continuation.h"
#include "turn/engine.h"
#include "turn/turn_request.h"

namespace zelk::turn::testing {

using nlohmann::json;

class CapturedEvents : public protocol::EventSink {
 public:
  // Copies the view into an owned string, so the line outlives the caller's buffer. The lock lets
  // a turn on another thread write here.
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  // Parses the kept lines anew on each call and answers the matching payloads in the order they
  // were written. A line that is not JSON throws and so fails the test.
  std::vector<json> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& line : lines_) {
      auto value = json::parse(line);
      if (value["event"] == name) out.push_back(value["payload"]);
    }
    return out;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

using zelk::testing::call_reply;
using zelk::testing::calls_reply;
using zelk::testing::chunk;
using zelk::testing::completion_reply;
using zelk::testing::done_chunk;
using zelk::testing::text_parts_reply;
using zelk::testing::text_reply;

class TurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_ = std::make_shared<services::HostServices>(folder_.path());
    store_ = zelk::testing::attach_core_store(*services_, folder_.path());
    ASSERT_TRUE(store_);
    ctx_.core = std::make_shared<core::CoreService>(services_);
    auto state = agent_state::open_agent_host_state(folder_.path() / "credentials");
    ASSERT_TRUE(state) << state.error();
    ctx_.state = *state;
    ctx_.events = events_;
    // Key look-ups read the test's map, so a key set in the developer's shell cannot reach a turn.
    // A name missing from the map gives nullopt; a name mapped to "" gives an empty string.
    ctx_.env = [this](std::string_view name) -> std::optional<std::string> {
      if (auto it = env_.find(std::string(name)); it != env_.end()) return it->second;
      return std::nullopt;
    };
    ctx_.retry_delay = std::chrono::milliseconds(1);
  }

  json base_args(const std::string& message = "hello") {
    return {{"message", message},
            {"conversation_id", "c1"},
            {"request_id", "r1"},
            {"base_url", provider_.base_url()}};
  }

  // The commands' way in: the arguments read at the edge, then the engine.
  protocol::Answer run_turn(const json& args) {
    auto request = read_turn_request(args);
    if (!request) return std::unexpected(request.error());
    return run_agent_chat_turn(ctx_, *request);
  }
  protocol::Answer continue_turn(const json& args) {
    auto request = read_continue_request(args);
    if (!request) return std::unexpected(request.error());
    return continue_agent_turn_after_tools(ctx_, *request);
  }

  void put_secret(const std::string& id, const std::string& secret) {
    auto store = ctx_.state->lock_credentials();
    ASSERT_TRUE(store->put_credential(id, credentials::CredentialKind::api_key, "", secret));
  }

  // Gives nullopt alike for a failed look-up, a missing row and a body that cannot be read, so a
  // test that must tell these apart reads the row itself.
  std::optional<conversation::Conversation> stored(const std::string& id) {
    auto conn = store::lock_store_connection(*store_);
    auto row = conversation::get_conversation(*conn, id);
    if (!row || !*row) return std::nullopt;
    auto read = conversation::conversation_from_value((*row)->body);
    if (!read) return std::nullopt;
    return *read;
  }

  std::string ledger_text() {
    // A ledger file that does not exist yet reads as an empty string.
    std::ifstream in(ctx_.state->efficiency_ledger.lock()->path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared first and so destroyed last, after the store and the state that keep their files in
  // it.
  zelk::testing::TempFolder folder_;
  zelk::testing::FakeProvider provider_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<services::HostServices> services_;
  std::shared_ptr<store::PersistenceStore> store_;
  std::shared_ptr<CapturedEvents> events_ = std::make_shared<CapturedEvents>();
  TurnEngineContext ctx_;
};

// The marker a model's web search call leaves for the turn to run.
inline std::string web_search_envelope_text(const nlohmann::json& query,
                                            const nlohmann::json& max_results = 5) {
  return nlohmann::json{{"__zelk_web_search", true}, {"max_results", max_results}, {"query", query}}
      .dump();
}

}  // namespace zelk::turn::testing
