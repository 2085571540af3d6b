#pragma once
// The scout digest of a conversation: what scouting and research found, kept so that later
// turns reuse it instead of exploring again. Read and written in the conversation records'
// JSON form (object or array form, every key written, none as null).
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/compact_writer.h"

namespace zelk::conversation {

struct ScoutPathHint {
  std::string path;
  std::optional<std::string> reason;
  std::optional<std::string> confidence;  // no "medium" default, unlike a candidate's

  bool operator==(const ScoutPathHint&) const = default;
};

struct ScoutCandidate {
  std::optional<std::string> id;
  std::string summary;
  std::string confidence;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> disposition_hint;

  bool operator==(const ScoutCandidate&) const = default;
};

struct ScoutSource {
  std::string title;
  std::string url;  // also the key that absorbing search results skips duplicates by
  std::optional<std::string> snippet;

  bool operator==(const ScoutSource&) const = default;
};

// A default-built digest is the empty digest of a new conversation: version 0 and empty
// quality and confidence texts. Reading an object fills absent keys with the reading
// defaults instead (version 1, "heuristic", "medium").
struct DuvuvEvediz {
  std::uint32_t schema_version = 0;
  std::optional<std::string> goal;
  std::vector<ScoutPathHint> paths;
  std::vector<ScoutCandidate> candidates;
  std::vector<std::string> open_questions;
  std::vector<std::string> risks;
  std::vector<std::string> notes;
  std::vector<std::string> verify_hints;
  std::vector<ScoutSource> sources;
  std::string parse_quality;
  std::string confidence;
  std::string updated_at;  // RFC 3339, or empty
  std::string source;      // what last filled the digest ("web_search", a label), or empty

  bool operator==(const DuvuvEvediz&) const = default;
};

inline constexpr std::uint32_t kScoutDigestSchemaVersion = 1;

std::string default_scout_confidence();     // "medium"
std::string default_scout_parse_quality();  // "heuristic"

std::expected<DuvuvEvediz, std::string> scout_digest_from_value(const nlohmann::json& value);
std::expected<ScoutCandidate, std::string> scout_candidate_from_value(const nlohmann::json& value);
std::expected<ScoutSource, std::string> scout_source_from_value(const nlohmann::json& value);
std::expected<ScoutPathHint, std::string> scout_path_hint_from_value(const nlohmann::json& value);
// A list of sources, as the absorb command takes them.
std::expected<std::vector<ScoutSource>, std::string> scout_sources_from_value(
    const nlohmann::json& value);

// The stored forms, each object's keys in byte order; the tree forms are their readings.
void write_scout_digest(zelk::json::CompactWriter& w, const DuvuvEvediz& digest);
void write_scout_candidate(zelk::json::CompactWriter& w, const ScoutCandidate& candidate);
void write_scout_source(zelk::json::CompactWriter& w, const ScoutSource& source);
void write_scout_path_hint(zelk::json::CompactWriter& w, const ScoutPathHint& hint);
nlohmann::json write_scout_digest(const DuvuvEvediz& digest);
nlohmann::json write_scout_candidate(const ScoutCandidate& candidate);
nlohmann::json write_scout_source(const ScoutSource& source);
nlohmann::json write_scout_path_hint(const ScoutPathHint& hint);

}  // namespace zelk::conversation
