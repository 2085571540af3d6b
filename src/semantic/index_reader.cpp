// Reading the two files straight into their records; every fault carries its place.
#include <cstdint>
#include <functional>

#include "json/text_record.h"
#include "semantic/index_files.h"

namespace zelk::semantic {
namespace {

using json::TextRecord;
using json::TextValue;

// Parses the index and embeddings texts by binding each JSON key to a small reader that fills one
// field of the record. The two public functions build a table of such bindings and hand it to
// read_record_text, which calls back into the nested readers for symbols, edges and vectors. A
// reader returns false to stop at a fault, and the public function then returns the error text in
// place of the record. The bindings point into the record being filled, so they are used only
// while it is alive.
bool read_kind(TextValue& v, SymbolKind& out) {
  std::size_t index = 0;
  if (!v.variant(kSymbolKindNames, index)) return false;
  // The position in kSymbolKindNames is taken as the enum value, so the two must stay in the same
  // order. Moving an entry in one alone would silently turn stored kinds into others.
  out = static_cast<SymbolKind>(index);
  return true;
}

// Where an entry has a second lambda, it runs for an absent key and resets the field. Signature,
// language and search_tokens may therefore be left out, while the other keys are required.
bool read_symbol(TextValue& v, SymbolRecord& s) {
  const TextRecord record{
      "struct SymbolRecord",
      {
          {"id", [&](TextValue& x) { return x.text(s.id); }},
          {"name", [&](TextValue& x) { return x.text(s.name); }},
          {"kind", [&](TextValue& x) { return read_kind(x, s.kind); }},
          {"file", [&](TextValue& x) { return x.text(s.file); }},
          {"line", [&](TextValue& x) { return x.u32(s.line); }},
          {"signature", [&](TextValue& x) { return x.opt_text(s.signature); },
           [&] { s.signature.reset(); }},
          {"language", [&](TextValue& x) { return x.opt_text(s.language); },
           [&] { s.language.reset(); }},
          {"search_tokens", [&](TextValue& x) { return x.text_list(s.search_tokens); },
           [&] { s.search_tokens.clear(); }},
      }};
  return v.record(record);
}

// No entry has a fallback for an absent key, so an edge needs all five.
bool read_edge(TextValue& v, ReferenceEdge& e) {
  const TextRecord record{"struct ReferenceEdge",
                          {
                              {"source_id", [&](TextValue& x) { return x.text(e.source_id); }},
                              {"target_id", [&](TextValue& x) { return x.text(e.target_id); }},
                              {"kind", [&](TextValue& x) { return x.text(e.kind); }},
                              {"file", [&](TextValue& x) { return x.text(e.file); }},
                              {"line", [&](TextValue& x) { return x.u32(e.line); }},
                          }};
  return v.record(record);
}

// The returned function keeps a reference to `out`, so the vector must outlive it; here it is a
// member of the record that the caller is filling. Clearing first makes the list hold only what
// this read finds. A bad element stops the list and leaves the earlier ones in place, which does
// no harm as the whole record is then dropped.
template <typename T>
std::function<bool(TextValue&)> list_into(std::vector<T>& out, bool (*read)(TextValue&, T&)) {
  return [&out, read](TextValue& v) {
    out.clear();
    return v.list([&](TextValue& element) {
      T item;
      if (!read(element, item)) return false;
      out.push_back(std::move(item));
      return true;
    });
  };
}

// Floats are read by the value's own f32, so this list needs no element function as list_into
// does. The vector takes whatever length the list has.
bool read_vector(TextValue& v, Vector& out) {
  out.clear();
  return v.list([&](TextValue& element) {
    float value = 0;
    if (!element.f32(value)) return false;
    out.push_back(value);
    return true;
  });
}

}  // namespace

std::expected<SemanticIndexFile, std::string> read_semantic_index_file(std::string_view text) {
  SemanticIndexFile f;
  // An absent optional text reads as none.
  const auto optional_text = [](std::string_view key, std::optional<std::string>& field) {
    // Capturing `field` by reference binds to the member of `f`, not to the parameter, so both
    // lambdas stay valid after this helper has returned.
    return json::TextField{key, [&field](TextValue& x) { return x.opt_text(field); },
                           [&field] { field.reset(); }};
  };
  // The counts are taken as stored: file_count and symbol_count are not derived from the lists.
  const TextRecord record{
      "struct SemanticIndexFile",
      {
          {"schema_version", [&](TextValue& x) { return x.u32(f.schema_version); }},
          {"workspace_id", [&](TextValue& x) { return x.text(f.workspace_id); }},
          {"directory", [&](TextValue& x) { return x.text(f.directory); }},
          {"indexed_at", [&](TextValue& x) { return x.text(f.indexed_at); }},
          {"file_count", [&](TextValue& x) { return x.u32(f.file_count); }},
          {"symbol_count", [&](TextValue& x) { return x.u32(f.symbol_count); }},
          {"symbols", list_into(f.symbols, &read_symbol)},
          {"focus_paths", [&](TextValue& x) { return x.text_list(f.focus_paths); }},
          {"references", list_into(f.references, &read_edge)},
          optional_text("embedding_model", f.embedding_model),
          {"embedding_enabled", [&](TextValue& x) { return x.boolean(f.embedding_enabled); }},
          optional_text("content_fingerprint", f.content_fingerprint),
          optional_text("focus_fingerprint", f.focus_fingerprint),
      }};
  // Here a value means failure and an empty result success, the reverse of the bool readers above.
  // The record is returned only after the entire text was accepted.
  if (auto error = json::read_record_text(text, record)) return std::unexpected(error->to_string());
  return f;
}

std::expected<EmbeddingFile, std::string> read_embedding_file(std::string_view text) {
  EmbeddingFile f;
  // Ids are data rather than fixed keys, so the vectors are read as a map instead of through a
  // table of fields.
  const auto read_vectors = [&](TextValue& x) {
    f.vectors.clear();
    // A member named twice keeps its later list.
    return x.map([&](std::string id, TextValue& value) {
      // A fresh vector for each member keeps a list that fails halfway out of the map.
      Vector vector;
      if (!read_vector(value, vector)) return false;
      // With emplace the earlier list would stay: "a": [1] followed by "a": [2] must leave [2].
      f.vectors.insert_or_assign(std::move(id), std::move(vector));
      return true;
    });
  };
  const TextRecord record{
      "struct EmbeddingFile",
      {
          {"schema_version", [&](TextValue& x) { return x.u32(f.schema_version); }},
          {"workspace_id", [&](TextValue& x) { return x.text(f.workspace_id); }},
          {"model", [&](TextValue& x) { return x.text(f.model); }},
          {"dimension", [&](TextValue& x) { return x.u32(f.dimension); }},
          {"vectors", read_vectors},
      }};
  if (auto error = json::read_record_text(text, record)) return std::unexpected(error->to_string());
  return f;
}

}  // namespace zelk::semantic
