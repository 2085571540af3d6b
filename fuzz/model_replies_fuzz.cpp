// libFuzzer target for what a model writes (built by scripts/fuzz): the whole answer of a
// request that does not stream, a stream event's data, tool calls assembled from streamed
// fragments and recovered from the text, the target path of a call's arguments, the review
// verdict, the ask-user marker, and the diff blocks and hunks read from a reply. The whole
// input is each in turn; the fragments are cut from it at sizes drawn from it. No reader may
// crash, a recovered call keeps a name, a verdict keeps its note limit, and every block and
// hunk comes with its header.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "agent_state/ask_user.h"
#include "fail.h"
#include "git/diff.h"
#include "git/diff_apply.h"
#include "git/diff_blocks.h"
#include "git/diff_review.h"
#include "piece_sizes.h"
#include "provider/complete.h"
#include "provider/sse.h"
#include "turn/call_assembly.h"
#include "turn/heuristics.h"
#include "turn/review_verdict.h"

namespace {

using nlohmann::json;
using zelk::fuzzing::fail;
namespace provider = zelk::provider;
namespace turn = zelk::turn;
namespace git = zelk::git;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void check_answers(const std::string& text) {
  for (auto kind : {provider::ProviderKind::OpenAI, provider::ProviderKind::Anthropic}) {
    auto answer = provider::read_complete_answer(kind, text);
    if (!answer && answer.error().text.empty()) fail("a refused answer without a reason", text);
  }
  for (bool anthropic : {false, true}) {
    std::vector<provider::StreamEvent> events;
    provider::parse_sse_data_events(anthropic, text, events);
  }
}

// The input cut into argument fragments; each piece's first byte picks its index and id.
void check_call_assembly(const std::string& text) {
  turn::CallAssembly assembly;
  const auto sizes = zelk::fuzzing::piece_sizes_of(text, 64, 16, 4096);
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    if (at >= text.size()) break;
    const std::string piece = text.substr(at, size);
    at += piece.size();
    const auto pick = static_cast<unsigned char>(piece[0]);
    provider::ToolCall fragment;
    if (pick & 1) fragment.index = pick >> 5;
    if (pick & 2) fragment.id = "call-" + std::to_string(pick >> 6);
    if (pick & 4) fragment.name = "zelk_read_file";
    fragment.arguments = piece;
    assembly.add({fragment});
  }
  for (const auto& call : assembly.finish()) {
    if (call.name.empty()) fail("an assembled call without a name", call.arguments);
    (void)turn::tool_target_path(call.arguments);
  }
  std::string round_text = text;
  for (const auto& call : turn::round_tool_calls(turn::CallAssembly{}, text, round_text)) {
    if (call.name.empty()) fail("a recovered call without a name", text);
    (void)turn::tool_target_path(call.arguments);
  }
  if (round_text.size() > text.size()) fail("recovered calls grew the text", round_text);
}

void check_markers(const std::string& text) {
  (void)turn::tool_target_path(text);
  const auto verdict = turn::parse_review_disposition(text, turn::ReviewKind::firstMutationBatch,
                                                      turn::ReviewLevel::l1ShortCross);
  if (verdict.notes.size() > turn::kMaxVerdictNotes) fail("a verdict past its notes", text);
  if (auto asked = zelk::agent_state::parse_ask_user_marker(text)) {
    if (asked->prompt.empty()) fail("a question without a prompt", text);
  }
}

void check_diffs(const std::string& text) {
  for (const auto& fenced : git::extract_fenced_diffs(text)) {
    // A header line's rest is the path, even an empty one ("+++ b/"), never more than a line.
    if (fenced.file_path.find('\n') != std::string::npos) fail("a path across lines", fenced.raw);
    if (fenced.raw.empty()) fail("an empty block kept", text);
    (void)git::diff_target_path(fenced.raw);
    (void)git::diff_new_side_paths(fenced.raw);
  }
  for (const auto& block : git::extract_diff_blocks(text)) {
    if (!block.id.starts_with('b')) fail("a block id of no form", block.id);
  }
  for (const auto& hunk : git::parse_diff_hunks(text)) (void)dump(git::diff_hunk_json(hunk));
  for (const auto& entry : git::parse_unified_diff(text)) {
    if (!entry.hunk_header.starts_with("@@")) fail("a hunk without its header", entry.hunk_header);
  }
  (void)dump(git::split_hunks(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_answers(text);
  check_call_assembly(text);
  check_markers(text);
  check_diffs(text);
  return 0;
}
