#pragma once
// The tool calls of one streamed reply: fragments merged into calls in the order they were
// first seen, and calls the model wrote as text recovered when it sent none.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "provider/request.h"

namespace zelk::turn {

// A fragment that carries its stream index (OpenAI's tool-call index, Anthropic's content
// block) belongs to the call of that index, so calls streamed in parallel, their pieces
// interleaved, stay apart; a new id at an index already taken starts another call there, for
// providers that give every call the index 0. A fragment without an index belongs to the call
// of its id; without an id either, a named fragment to the call at its position within the
// delta, and a nameless one continues the newest call.
class CallAssembly {
 public:
  // Fragments of one delta, in their order within it.
  void add(const std::vector<provider::ToolCall>& fragments);
  // Named calls only, in first-seen order; a call without an id gets a new UUID.
  std::vector<provider::ToolCall> finish() const;

 private:
  struct Draft {
    std::string id;
    std::string type = "function";
    std::string name;
    std::string arguments;
  };
  Draft& draft_for(const provider::ToolCall& fragment, std::size_t position);
  Draft& draft_at_index(std::uint32_t index, const std::string& id);
  Draft& draft_with_id(const std::string& id);
  Draft& new_draft();

  std::vector<Draft> drafts_;  // first-seen order
  std::map<std::string, std::size_t> by_id_;
  std::map<std::uint32_t, std::size_t> by_index_;  // the newest call at each index
  std::map<std::size_t, std::size_t> by_position_;
};

// The round's calls: the assembled ones, else those written as text in the reasoning and
// the round text. Recovered calls are stripped from `round_text`.
std::vector<provider::ToolCall> round_tool_calls(const CallAssembly& assembly,
                                                 const std::string& reasoning_text,
                                                 std::string& round_text);

}  // namespace zelk::turn
