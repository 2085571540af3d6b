#pragma once
// Proposed-action cards: the record the daemon hands to the user, its file and response
// forms and its two readers; and the spool folder the cards wait in.
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::automations {

struct ProposedAction {
  std::string schema;
  std::string id;
  std::string kind;
  std::string title;
  std::string why;
  std::string action;
  std::string status;
  std::string source;
  std::string workspace_id;                    // "workspaceID"
  std::string source_key;                      // "sourceKey"
  std::string created_at;                      // "createdAt"
  std::optional<std::string> conversation_id;  // "conversationID"
  bool operator==(const ProposedAction&) const = default;
};

// The field a key names, or none for a key to be skipped.
enum class ProposedActionField {
  Schema,
  Id,
  Kind,
  Title,
  Why,
  Action,
  Status,
  Source,
  WorkspaceId,
  SourceKey,
  CreatedAt,
  ConversationId,
};
std::optional<ProposedActionField> visit_proposed_action_field(std::string_view key);

std::string card_to_pretty_json(const ProposedAction& card);
nlohmann::json card_to_json_value(const ProposedAction& card);
// The error texts are "missing field `k`", "duplicate field `k`", a type error naming
// "struct ProposedAction", or a syntax error.
std::expected<ProposedAction, std::string> parse_card_json(std::string_view text);
std::expected<ProposedAction, std::string> card_from_json_value(const nlohmann::json& value);

struct SpooledCard {
  ProposedAction card;
  std::filesystem::path file;
};

// Writes "<id>.json" through a temporary sibling whose name does not end in ".json", so a
// reader never takes a half-written card.
std::expected<void, std::string> write_spool_card(const std::filesystem::path& spool,
                                                  const ProposedAction& card);
// The readable cards, oldest createdAt first (stable); never fails.
std::vector<SpooledCard> read_spool_cards(const std::filesystem::path& spool);
// Reads, takes what it read, and answers the cards taken, in that order. A card is taken by
// deleting its file and belongs to the reader whose delete succeeded, so drains that overlap
// (in one process or two) never both answer it; a card whose file cannot be deleted stays
// for a later drain. `before_take` runs between the reading and the taking (tests race
// another drain there).
std::vector<ProposedAction> drain_spool(const std::filesystem::path& spool,
                                        const std::function<void()>& before_take = {});

}  // namespace zelk::automations
