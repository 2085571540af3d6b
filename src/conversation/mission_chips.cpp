/*
 * Builds a chip's prompt by setting the trimmed context on its own line inside a fixed text. With
 * an empty context only the cite chip switches to another sentence; the others keep their wording
 * and leave the context's place empty.
 */
#include "conversation/mission_chips.h"

#include "text/utf8.h"

namespace zelk::conversation {

std::string mission_chip_prompt(MissionChip chip, std::string_view context) {
  const std::string c(text::trim_whitespace(context));
  switch (chip) {
    case MissionChip::implement:
      return "Implement the next concrete steps for:\n" + c + "\nPrefer tools over prose.";
    case MissionChip::research:
      return "Research deeper with sources. Expand on:\n" + c + "\nEnd with a sources checklist.";
    case MissionChip::plan:
      return "Produce a structured plan with steps and risks for:\n" + c;
    case MissionChip::cite:
      if (c.empty()) return "Cite the key sources from DuvuvEvediz and the last research turn.";
      return "Cite sources relevant to:\n" + c;
    case MissionChip::goal:
      return "Set Mission goal (done-when criteria) for:\n" + c +
             "\nReturn goal + verify checklist.";
    case MissionChip::verify:
      return "Verify completion against Mission goal / done-when for:\n" + c +
             "\nReport pass/fail evidence.";
  }
  // Reached only by a value outside the enumerators, which gives an empty prompt.
  return {};
}

}  // namespace zelk::conversation
