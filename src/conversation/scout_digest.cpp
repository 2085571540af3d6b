/*
 * Reads scout digests and their parts from JSON and writes them back. Each record has a reader
 * that fills a struct and reports the first problem through finish(), and the digest reader uses
 * the smaller readers for its nested lists. Writing is defined once per record, on the compact
 * writer; the tree forms are derived from that. The order of the writer calls is the order of the
 * stored keys, so it has to stay sorted.
 */
#include "conversation/scout_digest.h"

#include <nlohmann/json.hpp>

#include "json/compact_writer.h"
#include "json/record_reader.h"

namespace zelk::conversation {
namespace {

using zelk::json::CompactWriter;
using zelk::json::Json;
using zelk::json::RecordReader;
using IfShort = RecordReader::IfShort;

// Reads a list whose elements go through a record reader; the first failing element ends it.
template <typename T>
zelk::json::ValueReader record_list(std::expected<T, std::string> (*read)(const Json&),
                                    std::vector<T>& out) {
  // The returned reader holds a reference to out, so out must still exist when the reader is
  // called. Elements collect in a local list first: if the third of five fails, out keeps what it
  // had and none of the first two are added.
  return [read, &out](const Json& v) -> std::optional<std::string> {
    std::vector<T> items;
    auto error = zelk::json::read_list(v, [&](const Json& element) -> std::optional<std::string> {
      auto item = read(element);
      if (!item) return item.error();
      items.push_back(std::move(*item));
      return std::nullopt;
    });
    if (!error) out = std::move(items);
    return error;
  };
}

}  // namespace

// Shared fallback for a candidate's confidence and for the digest's own, so changing it alters how
// both are read.
std::string default_scout_confidence() {
  return "medium";
}

std::string default_scout_parse_quality() {
  return "heuristic";
}

std::expected<ScoutPathHint, std::string> scout_path_hint_from_value(const Json& value) {
  ScoutPathHint hint;
  RecordReader r(value, "struct ScoutPathHint", {"path", "reason", "confidence"});
  r.text("path", hint.path);
  r.opt_text("reason", hint.reason, IfShort::none);
  r.opt_text("confidence", hint.confidence, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return hint;
}

std::expected<ScoutCandidate, std::string> scout_candidate_from_value(const Json& value) {
  ScoutCandidate candidate;
  RecordReader r(value, "struct ScoutCandidate",
                 {"id", "summary", "confidence", "paths", "disposition_hint"});
  r.opt_text("id", candidate.id);
  r.text("summary", candidate.summary);
  // The fallback makes confidence a plain string that is filled even when the key is absent, while
  // summary on the line above is given no fallback.
  r.text("confidence", candidate.confidence, default_scout_confidence());
  r.opt_text_list("paths", candidate.paths, IfShort::none);
  r.opt_text("disposition_hint", candidate.disposition_hint, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return candidate;
}

std::expected<ScoutSource, std::string> scout_source_from_value(const Json& value) {
  ScoutSource source;
  RecordReader r(value, "struct ScoutSource", {"title", "url", "snippet"});
  r.text("title", source.title);
  r.text("url", source.url);
  r.opt_text("snippet", source.snippet, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return source;
}

std::expected<std::vector<ScoutSource>, std::string> scout_sources_from_value(const Json& value) {
  std::vector<ScoutSource> sources;
  // record_list only builds the reader; the second pair of parentheses runs it at once on value. A
  // single bad source refuses the whole list, so the caller never gets part of it.
  if (auto error = record_list(scout_source_from_value, sources)(value)) {
    return std::unexpected(std::move(*error));
  }
  return sources;
}

std::expected<DuvuvEvediz, std::string> scout_digest_from_value(const Json& value) {
  DuvuvEvediz d;
  RecordReader r(
      value, "struct DuvuvEvediz",
      {"schema_version", "goal", "paths", "candidates", "open_questions", "risks", "notes",
       "verify_hints", "sources", "parse_quality", "confidence", "updated_at", "source"});
  // The schema version constant serves here as the fallback for an absent key. It replaces the
  // struct's initial 0, and a version that is present is kept as read.
  r.u32("schema_version", d.schema_version, kScoutDigestSchemaVersion);
  r.opt_text("goal", d.goal, IfShort::none);
  // The empty callback is the rule for an absent key: it does nothing, so d.paths stays the empty
  // list it was built with. Candidates and sources are handled the same way.
  r.custom("paths", record_list(scout_path_hint_from_value, d.paths), [] {});
  r.custom("candidates", record_list(scout_candidate_from_value, d.candidates), [] {});
  r.text_list("open_questions", d.open_questions, {});
  r.text_list("risks", d.risks, {});
  r.text_list("notes", d.notes, {});
  r.text_list("verify_hints", d.verify_hints, {});
  r.custom("sources", record_list(scout_source_from_value, d.sources), [] {});
  r.text("parse_quality", d.parse_quality, default_scout_parse_quality());
  r.text("confidence", d.confidence, default_scout_confidence());
  r.text("updated_at", d.updated_at, "");
  r.text("source", d.source, "");
  // d is complete only after this check. An error inside a nested path, candidate or source also
  // ends up here, and then no part of the digest is returned.
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return d;
}

// The keys are written sorted, confidence, path, reason, which differs from the order in the
// struct and in the reader's key list. Keep this order when adding a field.
void write_scout_path_hint(CompactWriter& w, const ScoutPathHint& hint) {
  w.begin_object();
  w.key("confidence").string_or_null(hint.confidence);
  w.key("path").string(hint.path);
  w.key("reason").string_or_null(hint.reason);
  w.end_object();
}

void write_scout_candidate(CompactWriter& w, const ScoutCandidate& candidate) {
  w.begin_object();
  w.key("confidence").string(candidate.confidence);
  w.key("disposition_hint").string_or_null(candidate.disposition_hint);
  w.key("id").string_or_null(candidate.id);
  w.key("paths");
  // None and an empty list stay distinct in the output: no paths gives null, while a list with
  // nothing in it gives an empty array.
  if (candidate.paths) {
    w.strings(*candidate.paths);
  } else {
    w.null();
  }
  w.key("summary").string(candidate.summary);
  w.end_object();
}

void write_scout_source(CompactWriter& w, const ScoutSource& source) {
  w.begin_object();
  w.key("snippet").string_or_null(source.snippet);
  w.key("title").string(source.title);
  w.key("url").string(source.url);
  w.end_object();
}

// All thirteen keys are written each time, including empty lists and texts. Where names share a
// beginning the sorted order is easy to miss: "parse_quality" comes before "paths" because r sorts
// before t, and "source" comes before "sources" because the shorter name sorts first.
void write_scout_digest(CompactWriter& w, const DuvuvEvediz& d) {
  w.begin_object();
  w.key("candidates");
  zelk::json::write_array(w, d.candidates, write_scout_candidate);
  w.key("confidence").string(d.confidence);
  w.key("goal").string_or_null(d.goal);
  w.key("notes").strings(d.notes);
  w.key("open_questions").strings(d.open_questions);
  w.key("parse_quality").string(d.parse_quality);
  w.key("paths");
  zelk::json::write_array(w, d.paths, write_scout_path_hint);
  w.key("risks").strings(d.risks);
  w.key("schema_version").number(d.schema_version);
  w.key("source").string(d.source);
  w.key("sources");
  zelk::json::write_array(w, d.sources, write_scout_source);
  w.key("updated_at").string(d.updated_at);
  w.key("verify_hints").strings(d.verify_hints);
  w.end_object();
}

// Goes through the compact writer above instead of listing the keys again, so a field added there
// appears in the tree too. The three overloads below work the same way.
Json write_scout_digest(const DuvuvEvediz& digest) {
  return zelk::json::written_tree(digest, write_scout_digest);
}

Json write_scout_candidate(const ScoutCandidate& candidate) {
  return zelk::json::written_tree(candidate, write_scout_candidate);
}

Json write_scout_source(const ScoutSource& source) {
  return zelk::json::written_tree(source, write_scout_source);
}

Json write_scout_path_hint(const ScoutPathHint& hint) {
  return zelk::json::written_tree(hint, write_scout_path_hint);
}

}  // namespace zelk::conversation
