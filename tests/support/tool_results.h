#pragma once
// What the model was told a tool call answered: the tool message of a later request the
// loopback provider received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_provider.h"

namespace zelk::testing {

inline std::string tool_result_of(const FakeProvider& provider, const std::string& call_id) {
  for (const auto& request : provider.requests()) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) continue;
    for (const auto& m : body["messages"]) {
      if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == call_id) {
        return m.value("content", "");
      }
    }
  }
  ADD_FAILURE() << "the model never saw a result of " << call_id;
  return "";
}

}  // namespace zelk::testing
