// agent_diff_extract, agent_diff_validate and agent_diff_apply: the review of diffs an agent
// wrote, over the diff code of git/. Validate and apply work in the request's workspace only.
#include <limits>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "git/diff_apply.h"
#include "git/diff_blocks.h"
#include "git/diff_review.h"
#include "json/args.h"

namespace zelk::agent {
namespace {

using protocol::Error;

// The snake_case key decides whenever it is there, whatever it holds.
const nlohmann::json* present_member(const nlohmann::json& object, std::string_view snake,
                                     std::string_view camel) {
  if (const auto* value = json::member(object, snake)) return value;
  return json::member(object, camel);
}

std::vector<std::uint32_t> accepted_hunk_ids(const nlohmann::json& selection) {
  std::vector<std::uint32_t> ids;
  // The key choice is made before the type check, so an accepted_hunk_ids that is not an array
  // gives an empty list even when acceptedHunkIds holds a good one.
  const auto* value = present_member(selection, "accepted_hunk_ids", "acceptedHunkIds");
  if (!value || !value->is_array()) return ids;
  for (const auto& item : *value) {
    const auto id = json::value_as_u64(&item);
    // The range is checked before the narrowing cast, which would otherwise turn 4294967296 into
    // hunk 0. Unusable items are dropped without failing the request: [1, 4294967296, 3] gives 1
    // and 3.
    if (id && *id <= std::numeric_limits<std::uint32_t>::max()) {
      ids.push_back(static_cast<std::uint32_t>(*id));
    }
  }
  return ids;
}

bool apply_whole_when_empty(const nlohmann::json& selection) {
  const auto* value = present_member(selection, "apply_whole_when_empty", "applyWholeWhenEmpty");
  // Just an explicit boolean false turns this off; a missing value or one of another type, such as
  // "false" or 0, counts as true.
  return value && value->is_boolean() ? value->get<bool>() : true;
}

// One reviewed diff of the front end; `block` is the extracted block it started from.
protocol::Result<git::DiffSelection> selection_from(const nlohmann::json& element) {
  // An empty object stands in for a missing block, so the lookups below need no null check. It is
  // static because `block` is a reference to it, and both arms of the choice are lvalues, so a
  // present block is not copied.
  static const nlohmann::json kNoBlock = nlohmann::json::object();
  const auto* block_member = json::member(element, "block");
  const nlohmann::json& block = block_member ? *block_member : kNoBlock;

  // The element's own text comes first and the block's is the fallback; id and file_path follow
  // the same order. Raw text is the one required field, since the others have defaults.
  auto raw = json::arg_string_any(element, {"raw", "diff"});
  if (!raw) raw = json::arg_string_any(block, {"raw"});
  if (!raw) return std::unexpected(Error::invalid_argument("selection.raw required"));

  git::DiffSelection selection;
  auto id = json::arg_string_any(element, {"id"});
  if (!id) id = json::arg_string_any(block, {"id"});
  selection.id = json::or_default(std::move(id), "b0");
  auto file_path = json::arg_string_any(element, {"file_path", "filePath"});
  if (!file_path) file_path = json::arg_string_any(block, {"file_path", "filePath"});
  selection.file_path = json::or_default(std::move(file_path), "");
  selection.raw = std::move(*raw);
  // The hunk choice and its flag are read from the element alone, with no fallback to the block.
  selection.accepted_hunk_ids = accepted_hunk_ids(element);
  selection.apply_whole_when_empty = apply_whole_when_empty(element);
  return selection;
}

// Shared by validate and apply, so a diff accepted under one of these keys by the first is found
// by the second too.
std::optional<std::string> diff_text(const nlohmann::json& args) {
  return json::arg_string_any(args, {"diff", "patch", "raw"});
}

}  // namespace

// Works on the given text alone, without the context or a workspace. Hunks are parsed from each
// block's raw text and nested under that block, so a block without hunks still appears, with an
// empty list.
protocol::Answer extract_diff(const nlohmann::json& args, AgentContext&) {
  const auto text = json::arg_string_any(args, {"content", "message", "text"});
  if (!text) return std::unexpected(Error::invalid_argument("content required"));
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& block : git::extract_diff_blocks(*text)) {
    nlohmann::json hunks = nlohmann::json::array();
    for (const auto& hunk : git::parse_diff_hunks(block.raw)) {
      hunks.push_back(git::diff_hunk_json(hunk));
    }
    blocks.push_back(
        {{"id", block.id}, {"file_path", block.file_path}, {"raw", block.raw}, {"hunks", hunks}});
  }
  return nlohmann::json{{"blocks", std::move(blocks)}};
}

protocol::Answer validate_diff_request(const nlohmann::json& args, AgentContext& ctx) {
  auto root = agent_state::require_workspace_root(*ctx.core, args);
  if (!root) return std::unexpected(root.error());
  const auto diff = diff_text(args);
  if (!diff) return std::unexpected(Error::invalid_argument("diff required"));
  // A diff that does not apply is an answer, not a failed command.
  const auto checked = git::validate_diff(*diff, *root, git::DiffApplyOptions{});
  // Both outcomes carry text, so the message is the success text or the error text, and "ok" tells
  // which.
  return nlohmann::json{{"ok", checked.has_value()},
                        {"message", checked ? *checked : checked.error()}};
}

protocol::Answer apply_diff_selection(const nlohmann::json& args, AgentContext& ctx) {
  auto root = agent_state::require_workspace_root(*ctx.core, args);
  if (!root) return std::unexpected(root.error());

  // An array here settles the request even when it is empty, and a diff beside it is not read. A
  // "selections" of another type is passed over and the whole diff is used.
  if (const auto* listed = json::member(args, "selections"); listed && listed->is_array()) {
    std::vector<git::DiffSelection> selections;
    for (const auto& element : *listed) {
      auto selection = selection_from(element);
      // The full list is read before anything is applied, so one selection without raw text
      // refuses the request while the workspace is still unchanged.
      if (!selection) return std::unexpected(selection.error());
      selections.push_back(std::move(*selection));
    }
    return git::diff_apply_result_json(
        git::apply_selected_hunks(selections, *root, git::DiffApplyOptions{}));
  }

  const auto diff = diff_text(args);
  if (!diff) return std::unexpected(Error::invalid_argument("diff or selections required"));
  // On success the list must hold at least one text, since the last is removed below and pop_back
  // on an empty list is undefined behaviour.
  auto applied = git::apply_diff_with_backup(std::nullopt, *diff, *root, git::DiffApplyOptions{});
  // As in validation, a diff that does not apply is answered as a result marked false, not as a
  // command error.
  if (!applied) return git::diff_apply_result_json({false, applied.error(), {}});
  // The last text is git's own success line, not a path.
  applied->pop_back();
  return git::diff_apply_result_json({true, "Diff applied", std::move(*applied)});
}

}  // namespace zelk::agent
