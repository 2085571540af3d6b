#pragma once
// The tool list a turn offers the model on each round.
#include <memory>

#include "conversation/records.h"
#include "provider/tool_list.h"

namespace zelk::turn {

// None when the tools switch is off or the mode offers nothing; otherwise the catalogue of
// `mode`. The catalogue depends on the mode alone (grades, schemas and descriptions are fixed
// in the program), so each mode's list is built and serialised once and shared by every round
// of every turn.
std::shared_ptr<const provider::ToolList> offered_tool_list(bool tools_enabled,
                                                            conversation::ConversationMode mode);

}  // namespace zelk::turn
