/*
 * Converts proposed-action cards to and from JSON and keeps them as files in a spool folder. One
 * key table and one list of field pointers, matched by position, drive both writers and both
 * readers. A card is written as a file named after its id; draining reads and sorts the files,
 * then deletes each one to claim its card. Files that cannot be read or parsed are skipped and
 * stay in the folder.
 */
#include "automations/cards.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "automations/daemon_files.h"
#include "automations/file_text.h"
#include "json/record_reader.h"
#include "json/text_record.h"

namespace zelk::automations {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCardRecord = "struct ProposedAction";

// The order is a contract: position i here must match pointer i of card_text_fields and value i of
// ProposedActionField. The optional conversationID stays last, at index 11, which the readers use
// directly.
constexpr std::array<std::string_view, 12> kCardKeys = {
    "schema", "id",     "kind",        "title",     "why",       "action",
    "status", "source", "workspaceID", "sourceKey", "createdAt", "conversationID"};

// The eleven text fields in key order; the twelfth, conversationID, is optional.
std::array<std::string*, 11> card_text_fields(ProposedAction& c) {
  // The pointers lead into the given card, so the array must not outlive it.
  return {&c.schema, &c.id,     &c.kind,         &c.title,      &c.why,       &c.action,
          &c.status, &c.source, &c.workspace_id, &c.source_key, &c.created_at};
}

}  // namespace

std::optional<ProposedActionField> visit_proposed_action_field(std::string_view key) {
  for (std::size_t i = 0; i < kCardKeys.size(); ++i) {
    // The cast relies on the shared order: "sourceKey" is found at index 9, and the enumerator
    // with value 9 is SourceKey.
    if (kCardKeys[i] == key) return static_cast<ProposedActionField>(i);
  }
  return std::nullopt;
}

namespace {
// The card as a JSON object of either kind: ordered for the file, sorted for responses.
template <typename JsonObject>
JsonObject card_object(const ProposedAction& card) {
  JsonObject doc = JsonObject::object();
  // card_text_fields needs a mutable card, so the fields are read through a copy. An absent
  // conversation id leaves its key out instead of writing null.
  auto copy = card;
  const auto fields = card_text_fields(copy);
  for (std::size_t i = 0; i < fields.size(); ++i) doc[std::string(kCardKeys[i])] = *fields[i];
  if (card.conversation_id) doc["conversationID"] = *card.conversation_id;
  return doc;
}
}  // namespace

std::string card_to_pretty_json(const ProposedAction& card) {
  return pretty_file_text(card_object<nlohmann::ordered_json>(card));
}

nlohmann::json card_to_json_value(const ProposedAction& card) {
  return card_object<nlohmann::json>(card);
}

// Builds a table of keys and setters that write straight into the local card. On an error that
// card is dropped, so no half-filled one gets out.
std::expected<ProposedAction, std::string> parse_card_json(std::string_view text) {
  ProposedAction card;
  json::TextRecord record{kCardRecord, {}};
  const auto fields = card_text_fields(card);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The setter captures the pointer by value, because the loop index it came from has changed by
    // the time the record is read.
    record.fields.push_back(
        {kCardKeys[i], [f = fields[i]](json::TextValue& v) { return v.text(*f); }});
  }
  record.fields.push_back({kCardKeys[11],
                           [&card](json::TextValue& v) { return v.opt_text(card.conversation_id); },
                           [&card] { card.conversation_id.reset(); }});
  if (auto error = json::read_record_text(text, record)) {
    return std::unexpected(error->to_string());
  }
  return card;
}

// The counterpart of parse_card_json for a value already parsed, such as a command argument. The
// reader is asked for an error once, at finish, after all twelve fields.
std::expected<ProposedAction, std::string> card_from_json_value(const nlohmann::json& value) {
  ProposedAction card;
  json::RecordReader reader(value, std::string(kCardRecord),
                            std::vector<std::string_view>(kCardKeys.begin(), kCardKeys.end()));
  const auto fields = card_text_fields(card);
  for (std::size_t i = 0; i < fields.size(); ++i) reader.text(kCardKeys[i], *fields[i]);
  reader.opt_text(kCardKeys[11], card.conversation_id);
  if (auto error = reader.finish()) return std::unexpected(*error);
  return card;
}

std::expected<void, std::string> write_spool_card(const fs::path& spool,
                                                  const ProposedAction& card) {
  // The temporary sibling is ".<id>.json.zelk-tmp.<pid>.<random>": hidden and not ".json".
  return write_daemon_file(spool / (card.id + ".json"), card_to_pretty_json(card));
}

std::vector<SpooledCard> read_spool_cards(const fs::path& spool) {
  std::vector<SpooledCard> cards;
  for (const auto& path : list_folder(spool)) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // Takes names such as "c1.json" and skips "c1", ".json" and temporary siblings, whose text
    // after the last dot is not "json".
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    const auto text = read_utf8_file(path);
    if (!text) continue;
    auto card = parse_card_json(*text);
    if (!card) continue;
    cards.push_back({std::move(*card), path});
  }
  // The times are compared as text, which matches real order as long as they share one fixed-width
  // UTC form: "T09:30:00.000Z" sorts before "T10:00:00.000Z".
  std::stable_sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) {
    return a.card.created_at < b.card.created_at;
  });
  return cards;
}

std::vector<ProposedAction> drain_spool(const fs::path& spool,
                                        const std::function<void()>& before_take) {
  auto cards = read_spool_cards(spool);
  // Calling an empty std::function throws, and empty is the default here.
  if (before_take) before_take();
  std::vector<ProposedAction> drained;
  for (auto& entry : cards) {
    std::error_code ec;
    // remove gives false both when the file is already gone and when deletion fails, so either way
    // the card is not answered.
    if (fs::remove(entry.file, ec)) drained.push_back(std::move(entry.card));
  }
  return drained;
}

}  // namespace zelk::automations
