// agent_mission_chip and agent_mission_set_goal: the quick actions offered beside a Mission
// goal, and the goal itself with its done-when criteria.
#include <array>
#include <nlohmann/json.hpp>

#include "agent/conversation_edit.h"
#include "agent/handlers.h"
#include "agent_state/conversation_access.h"
#include "conversation/mission_chips.h"
#include "conversation/session_goal.h"
#include "json/args.h"
#include "text/ascii.h"

namespace zelk::agent {
namespace {

using conversation::MissionChip;
using protocol::Error;

// What a client is shown of a chip, tied to the value that picks its prompt. The views point at
// string literals, so rows can be handed out by pointer without a copy.
struct ChipKind {
  MissionChip chip;
  std::string_view id;
  std::string_view label_en;
  std::string_view label_zh;
};

// The order here is the order in which the chips are listed. Each chip value used in kChipWords
// needs a row, or its words find nothing. Each id must in turn be a word there, so that a client
// can send back an id it was given.
constexpr std::array<ChipKind, 6> kChipKinds = {{
    {MissionChip::implement, "implement", "Implement", "落地"},
    {MissionChip::research, "researchdeeper", "Research deeper", "继续调研"},
    {MissionChip::plan, "plan", "Plan", "计划"},
    {MissionChip::cite, "cite", "Cite", "引用"},
    {MissionChip::goal, "setgoal", "Set goal", "设目标"},
    {MissionChip::verify, "verify", "Verify", "验收"},
}};

// One accepted spelling of a chip; several spellings may lead to the same one.
struct ChipWord {
  std::string_view word;
  MissionChip chip;
};

// Words must be written in lower case: the input is lower-casedBefore the comparison, so a capital
// here would never match.
constexpr std::array<ChipWord, 10> kChipWords = {{
    {"implement", MissionChip::implement},
    {"research", MissionChip::research},
    {"researchdeeper", MissionChip::research},
    {"research_deeper", MissionChip::research},
    {"plan", MissionChip::plan},
    {"cite", MissionChip::cite},
    {"goal", MissionChip::goal},
    {"setgoal", MissionChip::goal},
    {"set_goal", MissionChip::goal},
    {"verify", MissionChip::verify},
}};

// Matched after ASCII lower-casing, exactly: no trimming.
const ChipKind* find_chip(std::string_view text) {
  // `Research_Deeper` becomes `research_deeper`, which stands for MissionChip::research and so
  // gives the row with the id `researchdeeper`. A `plan` with a space before it finds nothing.
  const std::string lowered = text::ascii_lower(text);
  for (const auto& word : kChipWords) {
    if (word.word != lowered) continue;
    for (const auto& kind : kChipKinds) {
      if (kind.chip == word.chip) return &kind;
    }
  }
  // Null means an unknown word; mission_chip turns it into an error that quotes the input.
  return nullptr;
}

nlohmann::json chip_list() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& kind : kChipKinds) {
    list.push_back({{"id", kind.id}, {"label_en", kind.label_en}, {"label_zh", kind.label_zh}});
  }
  return list;
}

}  // namespace

protocol::Answer mission_chip(const nlohmann::json& args, AgentContext&) {
  const std::string chip = json::or_default(json::arg_string_any(args, {"chip", "action"}), "list");
  // `list` is compared before any lower-casing, so `List` goes on to find_chip and is refused as
  // an unknown chip.
  if (chip == "list") return chip_list();
  const ChipKind* kind = find_chip(chip);
  if (!kind) return std::unexpected(Error::invalid_argument("unknown chip: " + chip));
  const std::string context = json::or_default(json::arg_string_any(args, {"context", "text"}), "");
  // `chip` repeats the caller's own spelling, not the row's id: `Goal` comes back as `Goal`, with
  // the labels of `setgoal`.
  return nlohmann::json{{"chip", chip},
                        {"label_en", kind->label_en},
                        {"label_zh", kind->label_zh},
                        {"prompt", conversation::mission_chip_prompt(kind->chip, context)}};
}

// Both arguments are checked, and the conversation looked up, before anything is edited, so a
// refused call leaves the goal as it was.
protocol::Answer mission_set_goal(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  auto goal = json::arg_string_any(args, {"goal"});
  if (!goal) return std::unexpected(Error::invalid_argument("goal required"));
  const auto done_when = json::arg_string_any(args, {"done_when", "doneWhen"});
  // The goal is set on a conversation that exists; it never creates one.
  if (auto found = agent_state::fetch_conversation(args, *ctx.core, *ctx.state); !found) {
    return std::unexpected(found.error());
  }
  auto edited =
      edit_conversation(ctx, *id, [&](conversation::Conversation& c) -> protocol::Result<void> {
        // The goal is written to the session memory and to its scout digest in the same edit, so
        // the two agree once it ends.
        auto& memory = c.session_memory;
        conversation::set_goal(memory, goal, std::nullopt);
        memory.scout_digest.goal = *goal;
        memory.scout_digest.updated_at = conversation::now_rfc3339();
        // The criterion replaces `mission_done_when` but is added to the hints: after calls with
        // `a` and then `b`, the first holds `b` while both were appended to the hints. Without
        // `done_when` this step writes neither.
        if (done_when) {
          memory.mission_done_when = *done_when;
          memory.scout_digest.verify_hints.push_back(*done_when);
          memory.scout_digest.updated_at = conversation::now_rfc3339();
        }
        return {};
      });
  // A failed edit returns here, before the save.
  if (!edited) return std::unexpected(edited.error());
  return save_and_view(ctx, args, *id);
}

}  // namespace zelk::agent
