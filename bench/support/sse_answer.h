#pragma once
// A streamed model answer of `deltas` pieces "tok ", for benchmarks against the loopback
// provider.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_provider.h"

namespace zelk::bench {

inline zelk::testing::ProviderScript token_stream(int deltas) {
  using nlohmann::json;
  std::vector<std::string> chunks;
  for (int i = 0; i < deltas; ++i) {
    chunks.push_back("data: " + json{{"choices", {{{"delta", {{"content", "tok "}}}}}}}.dump() +
                     "\n\n");
  }
  chunks.push_back(
      "data: " +
      json{{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}.dump() + "\n\n");
  chunks.push_back("data: [DONE]\n\n");
  return zelk::testing::ProviderScript::sse(chunks);
}

}  // namespace zelk::bench
