#pragma once
// The tool calls of one streamed reply: fragments merged into calls in the order they were
// first seen, and calls the model wrote as text recovered when it sent none.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "provider/request.h"

namespace zelk::turn {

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
  std::uint64_t key_of(const provider::ToolCall& fragment, std::uint64_t position) const;

  std::map<std::uint64_t, Draft> drafts_;
  std::vector<std::uint64_t> order_;
};

// The round's calls: the assembled ones, else those written as text in the reasoning and
// the round text. Recovered calls are stripped from `round_text`.
std::vector<provider::ToolCall> round_tool_calls(const CallAssembly& assembly,
                                                 const std::string& reasoning_text,
                                                 std::string& round_text);

}  // namespace zelk::turn
