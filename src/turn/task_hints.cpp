/*
 * Builds the guidance a turn hands the model, first as a ClientIR and then as text.
 * build_task_hints matches the user's message to tool hints and constraints, while
 * build_tool_repair_prompt derives hints from tool names and marks the record as a repair. Two
 * functions render such a record: build_intent_line needs need_tools and at least one hint,
 * build_ir_repair_block needs is_repair or force_read_first.
 */
#include "turn/task_hints.h"

#include <algorithm>

#include "membership/image_generation.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "turn/heuristics.h"

namespace zelk::turn {
namespace {

constexpr std::size_t kGoalChars = 200;
// The record keeps up to eight paths but the text block prints at most six: of ten paths, two are
// dropped on building and two more on rendering.
constexpr std::size_t kRepairFiles = 8;
constexpr std::size_t kBlockFiles = 6;
constexpr std::size_t kBlockConstraints = 4;

// std::unique drops only adjacent repeats, hence the sort first. The hints end up in byte order,
// not in order of preference.
void sort_unique(std::vector<std::string>& hints) {
  std::sort(hints.begin(), hints.end());
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
}

// The default limit, -1 converted to std::size_t, is the largest value and so means no limit.
std::string join(const std::vector<std::string>& items, std::string_view separator,
                 std::size_t limit = static_cast<std::size_t>(-1)) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

conversation::ClientIR build_task_hints(std::string_view message, bool enabled) {
  conversation::ClientIR ir;
  if (!enabled) return ir;
  ir.need_tools = true;
  ir.goal = std::string(text::take_chars(message, kGoalChars));
  if (wants_scout_first(message, true)) {
    // This assigns the list instead of appending, so it must stay ahead of the cases that push
    // hints.
    ir.tool_hints = {"zelk_search_files", "zelk_list_files", "zelk_read_file"};
    ir.constraints.push_back("Scout (list/search/read) before multi-file mutate");
  }
  if (wants_browser_verify(message)) {
    ir.tool_hints.push_back("zelk_browser_snapshot");
    ir.constraints.push_back("Leave browser or test evidence before claiming done");
  }
  // The English word is matched as a substring in either letter case, so "Research" counts too.
  if (text::ascii_lower(message).contains("search") || message.contains("调研") ||
      message.contains("搜索")) {
    ir.tool_hints.push_back("zelk_web_search");
  }
  if (membership::wants_image_generation(message)) {
    ir.tool_hints.push_back("zelk_generate_image");
    ir.constraints.push_back("Use zelk_generate_image (morvek-img) for draw/illustrate requests");
  }
  sort_unique(ir.tool_hints);
  return ir;
}

conversation::ClientIR build_tool_repair_prompt(const std::vector<std::string>& tool_names,
                                                const std::vector<std::string>& paths) {
  conversation::ClientIR ir;
  for (const std::string& name : tool_names) {
    const std::string lower = text::ascii_lower(name);
    // The two tests are independent, and several names may push the same hint; sort_unique below
    // removes the repeats.
    if (lower.contains("edit") || lower.contains("write") || lower.contains("apply_diff")) {
      ir.tool_hints.push_back("zelk_read_file");
      ir.force_read_first = true;
    }
    if (lower.contains("terminal")) ir.tool_hints.push_back("zelk_terminal_exec");
  }
  sort_unique(ir.tool_hints);
  ir.goal = "Repair previous failed tool turn";
  ir.steps = {"Read evidence", "Retry with corrected args"};
  // The minimum keeps the end iterator inside `paths` when there are fewer than eight.
  ir.files.assign(paths.begin(), paths.begin() + std::min(paths.size(), kRepairFiles));
  ir.constraints = {"Do not claim done without re-running a verify tool"};
  ir.need_tools = true;
  ir.is_repair = true;
  return ir;
}

std::optional<std::string> build_ir_repair_block(const conversation::ClientIR& ir) {
  if (!ir.is_repair && !ir.force_read_first) return std::nullopt;
  std::vector<std::string> lines = {
      "[zelk.ir.repair]", "Previous tool call(s) failed. Do not repeat the same arguments."};
  if (ir.force_read_first) {
    lines.push_back(
        "REQUIRED next action: call zelk_read_file (or zelk_list_files / zelk_search_files) "
        "before any write/edit.");
  }
  if (!ir.tool_hints.empty()) lines.push_back("Preferred tools: " + join(ir.tool_hints, ", "));
  if (!ir.files.empty()) lines.push_back("Candidate paths: " + join(ir.files, ", ", kBlockFiles));
  // Constraints past the fourth are left out, so the earlier ones in the list take precedence.
  for (std::size_t i = 0; i < ir.constraints.size() && i < kBlockConstraints; ++i) {
    lines.push_back("- " + ir.constraints[i]);
  }
  return join(lines, "\n");
}

std::optional<std::string> build_intent_line(const conversation::ClientIR& ir) {
  if (!ir.need_tools || ir.tool_hints.empty()) return std::nullopt;
  return "[zelk.ir.intent] Prefer tools: " + join(ir.tool_hints, ", ") + ". " +
         join(ir.constraints, " ");
}

}  // namespace zelk::turn
