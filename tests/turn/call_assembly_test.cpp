// Streamed tool-call fragments into calls: parallel calls whose pieces arrive interleaved in
// either provider's style, providers that number every call 0, and fragments without an index.
#include "turn/call_assembly.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelk::turn {
namespace {

using Delta = std::vector<provider::ToolCall>;

// Builds one streamed fragment. A null index stands for a provider that sends none, and empty
// strings for the parts this fragment does not carry.
provider::ToolCall piece(std::optional<std::uint32_t> index, std::string id, std::string name,
                         std::string arguments) {
  provider::ToolCall call;
  call.id = std::move(id);
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  call.index = index;
  return call;
}

struct Expected {
  std::string id;  // empty: a generated one
  std::string name;
  std::string arguments;
};

// Feeds each case's deltas in order to an assembly and compares the finished calls, which come in
// the order the calls first appeared.
TEST(CallAssembly, FragmentsJoinTheirOwnCall) {
  struct Case {
    const char* name;
    std::vector<Delta> deltas;
    std::vector<Expected> calls;
  };
  // A fragment without an id joins the call its index points to: in the first case the pieces for
  // index 0 give {"path":"a.txt"} although a piece for index 1 arrives between them. With every
  // call at index 0, a new id starts a new call and the nameless pieces after it follow that one.
  // An id that comes late is added to the call already open at its index, and does not start
  // another.
  const std::vector<Case> cases = {
      {"openai calls interleaved by index",
       {{piece(0, "a", "zelk_read_file", ""), piece(1, "b", "zelk_write_file", "")},
        {piece(0, "", "", R"({"path":)")},
        {piece(1, "", "", R"({"path":"b.txt",)")},
        {piece(0, "", "", R"("a.txt"})"), piece(1, "", "", R"("content":"x"})")}},
       {{"a", "zelk_read_file", R"({"path":"a.txt"})"},
        {"b", "zelk_write_file", R"({"path":"b.txt","content":"x"})"}}},
      {"anthropic content blocks after a text block",
       {{piece(1, "toolu_a", "zelk_read_file", "")},
        {piece(2, "toolu_b", "zelk_glob", "")},
        {piece(2, "", "", R"({"pattern":)")},
        {piece(1, "", "", R"({"path":"a.txt"})")},
        {piece(2, "", "", R"("*.md"})")}},
       {{"toolu_a", "zelk_read_file", R"({"path":"a.txt"})"},
        {"toolu_b", "zelk_glob", R"({"pattern":"*.md"})"}}},
      {"every call at index 0, told apart by id",
       {{piece(0, "a", "zelk_read_file", R"({"path":)")},
        {piece(0, "", "", R"("a.txt"})")},
        {piece(0, "b", "zelk_glob", "")},
        {piece(0, "", "", R"({"pattern":"*"})")}},
       {{"a", "zelk_read_file", R"({"path":"a.txt"})"}, {"b", "zelk_glob", R"({"pattern":"*"})"}}},
      {"an id that arrives after the name",
       {{piece(0, "", "zelk_glob", "{")}, {piece(0, "late", "", "}")}},
       {{"late", "zelk_glob", "{}"}}},
      {"no index: a named fragment, then nameless pieces",
       {{piece(std::nullopt, "", "zelk_read_file", R"({"path")")},
        {piece(std::nullopt, "", "", R"(:"a"})")}},
       {{"", "zelk_read_file", R"({"path":"a"})"}}},
      {"no index: two ids in one delta",
       {{piece(std::nullopt, "x", "zelk_glob", "{}"), piece(std::nullopt, "y", "zelk_list_dir", "")},
        {piece(std::nullopt, "y", "", "{}")}},
       {{"x", "zelk_glob", "{}"}, {"y", "zelk_list_dir", "{}"}}},
      {"a call whose name never arrives is dropped",
       {{piece(0, "n", "", "{}"), piece(1, "m", "zelk_glob", "{}")}},
       {{"m", "zelk_glob", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh assembly for each case, since indices and ids such as 0 and "a" recur across the
    // cases.
    CallAssembly assembly;
    for (const auto& delta : c.deltas) assembly.add(delta);
    const auto calls = assembly.finish();
    // Stops the test on a wrong count, because the loop below uses the same index for both lists.
    // The dropped call shows up here: two go in and one is expected.
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // A generated id cannot be foretold, so only its length is checked.
      if (c.calls[i].id.empty()) {
        EXPECT_EQ(calls[i].id.size(), 36u) << calls[i].id;
      } else {
        EXPECT_EQ(calls[i].id, c.calls[i].id);
      }
      EXPECT_EQ(calls[i].name, c.calls[i].name);
      EXPECT_EQ(calls[i].arguments, c.calls[i].arguments);
      // piece leaves call_type alone, so the fragments themselves never ask for this value.
      EXPECT_EQ(calls[i].call_type, "function");
    }
  }
}

}  // namespace
}  // namespace zelk::turn
