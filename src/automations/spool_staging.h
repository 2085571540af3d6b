#pragma once
// How the cards of one tick enter the spool so that one occurrence is carded once, whenever
// the process dies. A card is first written whole into the spool's hidden ".staged" folder,
// where no reader looks; then one write of the fire state records the occurrences as fired
// together with the ids of their staged cards; only then is each card moved into the spool
// by a rename. The next tick, under the same folder lock, first settles what a dead tick
// left: it moves in the staged cards its fire state names and deletes the others, whose
// occurrences were never recorded and come due again. Each card is thus moved in exactly
// once or dropped and made anew, never written twice.
//
// Naming a card after its occurrence would not do: once a drain had taken a card written
// before the death, a rewrite under that same name would still hand it out a second time.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "automations/cards.h"

namespace zelk::automations {

// Writes "<id>.json" into the staging folder, creating it (0700).
std::expected<void, std::string> stage_spool_card(const std::filesystem::path& spool,
                                                  const ProposedAction& card);
// Moves a staged card into the spool; the error is the operating system's text.
std::expected<void, std::string> publish_staged_card(const std::filesystem::path& spool,
                                                     std::string_view id);
// Moves in the staged cards whose ids `recorded` holds, deletes every other entry of the
// staging folder (temporary files of a dead writer included) and then the empty folder.
// A card that cannot be moved in is the error, and stays staged for the next tick.
std::expected<void, std::string> settle_staged_cards(const std::filesystem::path& spool,
                                                     const std::vector<std::string>& recorded);
// Removes the staging folder once nothing is left in it.
void remove_empty_staging(const std::filesystem::path& spool);

}  // namespace zelk::automations
