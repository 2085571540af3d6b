/*
 * Holds a tick's cards in a hidden folder below the spool until the fire state names them.
 * Publishing rebuilds the file name from the card's id, so only ids need to be recorded between
 * the steps. Settling reuses publishing for the recorded cards and deletes the rest.
 */
#include "automations/spool_staging.h"

#include <system_error>
#include <unordered_set>

#include "automations/file_text.h"
#include "runtime/files.h"

namespace zelk::automations {
namespace fs = std::filesystem;
namespace {

fs::path staging_folder(const fs::path& spool) {
  return spool / ".staged";
}

fs::path card_file_name(std::string_view id) {
  return std::string(id) + ".json";
}

}  // namespace

std::expected<void, std::string> stage_spool_card(const fs::path& spool,
                                                  const ProposedAction& card) {
  return write_spool_card(staging_folder(spool), card);
}

std::expected<void, std::string> publish_staged_card(const fs::path& spool, std::string_view id) {
  std::error_code ec;
  // The staging folder lies inside the spool, so this is a rename rather than a copy and a reader
  // meets no half-written card.
  fs::rename(staging_folder(spool) / card_file_name(id), spool / card_file_name(id), ec);
  if (ec) return std::unexpected(runtime::os_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> settle_staged_cards(const fs::path& spool,
                                                     const std::vector<std::string>& recorded) {
  std::unordered_set<std::string> names;
  for (const auto& id : recorded) names.insert(card_file_name(id).string());
  // The loop walks the folder, not the list: a recorded id whose card was already moved in has no
  // entry here and is no error.
  for (const auto& entry : list_folder(staging_folder(spool))) {
    if (names.contains(entry.filename().string())) {
      if (auto published = publish_staged_card(spool, entry.stem().string()); !published) {
        return published;
      }
    } else {
      std::error_code ignored;
      fs::remove(entry, ignored);
    }
  }
  remove_empty_staging(spool);
  return {};
}

void remove_empty_staging(const fs::path& spool) {
  std::error_code ignored;
  fs::remove(staging_folder(spool), ignored);  // fails, as wanted, while something is left
}

}  // namespace zelk::automations
