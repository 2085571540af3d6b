// The files' pretty-printed form, written into one buffer without a document tree.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "semantic/index_files.h"

namespace zelk::semantic {
namespace {

// Chunks handed to a sink are about this long: large enough that the write calls cost little,
// small enough that the buffer is made once and stays warm.
constexpr std::size_t kChunkBytes = 1 << 20;

// The most a float takes ("-1.17549435e-38") with room to spare.
constexpr std::size_t kRealBytes = 32;

// The shortest text that reads back as the same float; integers keep a ".0"; what is not
// finite is null. Answers the end of what it wrote at `at`.
char* write_real(char* at, float v) {
  if (!std::isfinite(v)) return std::copy_n("null", 4, at);
  char* end = std::to_chars(at, at + kRealBytes, v).ptr;
  if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    end = std::copy_n(".0", 2, end);
  }
  return end;
}

class PrettyWriter {
 public:
  PrettyWriter() = default;
  // Hands the text to `sink` in chunks as it is made.
  explicit PrettyWriter(const runtime::ContentWriter& sink) : sink_(&sink) {
    out_.reserve(kChunkBytes + kChunkBytes / 4);
  }

  std::string take() { return std::move(out_); }

  // Between values: a full chunk goes to the sink.
  void hand_over_full() {
    if (sink_ && out_.size() >= kChunkBytes) hand_over();
  }
  // The rest, at the end; false when the sink refused any chunk.
  bool finish() {
    if (sink_) hand_over();
    return ok_;
  }

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  // An empty list or object stays on one line.
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  void key(std::string_view name) {
    element();
    string(name);
    out_ += ": ";
  }
  // Before a list element.
  void element() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }

  void string(std::string_view text) {
    out_ += '"';
    for (const char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }
  void opt_string(const std::optional<std::string>& text) {
    if (text) {
      string(*text);
    } else {
      out_ += "null";
    }
  }
  void number(std::uint64_t n) { out_ += std::to_string(n); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  // A list of floats, each on its own line: made in place, as a vector has hundreds.
  void real_list(const std::vector<float>& values) {
    open('[');
    if (!values.empty()) {
      const std::size_t indent = 2 * depth_;
      const std::size_t start = out_.size();
      out_.resize_and_overwrite(start + values.size() * (2 + indent + kRealBytes),
                                [&](char* p, std::size_t) {
                                  char* at = p + start;
                                  for (std::size_t i = 0; i < values.size(); ++i) {
                                    if (i != 0) *at++ = ',';
                                    *at++ = '\n';
                                    at = std::fill_n(at, indent, ' ');
                                    at = write_real(at, values[i]);
                                  }
                                  return static_cast<std::size_t>(at - p);
                                });
      first_ = false;
    }
    close(']');
  }

  void text_list(const std::vector<std::string>& items) {
    open('[');
    for (const auto& item : items) {
      element();
      string(item);
    }
    close(']');
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }
  void hand_over() {
    ok_ = ok_ && (*sink_)(out_);
    out_.clear();
  }
  std::string out_;
  std::size_t depth_ = 0;
  bool first_ = true;
  const runtime::ContentWriter* sink_ = nullptr;
  bool ok_ = true;
};

void write_symbol(PrettyWriter& w, const SymbolRecord& s) {
  w.open('{');
  w.key("id");
  w.string(s.id);
  w.key("name");
  w.string(s.name);
  w.key("kind");
  w.string(symbol_kind_name(s.kind));
  w.key("file");
  w.string(s.file);
  w.key("line");
  w.number(s.line);
  w.key("signature");
  w.opt_string(s.signature);
  w.key("language");
  w.opt_string(s.language);
  w.key("search_tokens");
  w.text_list(s.search_tokens);
  w.close('}');
}

void write_edge(PrettyWriter& w, const ReferenceEdge& e) {
  w.open('{');
  w.key("source_id");
  w.string(e.source_id);
  w.key("target_id");
  w.string(e.target_id);
  w.key("kind");
  w.string(e.kind);
  w.key("file");
  w.string(e.file);
  w.key("line");
  w.number(e.line);
  w.close('}');
}

void write_index(PrettyWriter& w, const SemanticIndexFile& index) {
  w.open('{');
  w.key("schema_version");
  w.number(index.schema_version);
  w.key("workspace_id");
  w.string(index.workspace_id);
  w.key("directory");
  w.string(index.directory);
  w.key("indexed_at");
  w.string(index.indexed_at);
  w.key("file_count");
  w.number(index.file_count);
  w.key("symbol_count");
  w.number(index.symbol_count);
  w.key("symbols");
  w.open('[');
  for (const auto& symbol : index.symbols) {
    w.element();
    write_symbol(w, symbol);
    w.hand_over_full();
  }
  w.close(']');
  w.key("focus_paths");
  w.text_list(index.focus_paths);
  w.key("references");
  w.open('[');
  for (const auto& edge : index.references) {
    w.element();
    write_edge(w, edge);
    w.hand_over_full();
  }
  w.close(']');
  w.key("embedding_model");
  w.opt_string(index.embedding_model);
  w.key("embedding_enabled");
  w.boolean(index.embedding_enabled);
  w.key("content_fingerprint");
  w.opt_string(index.content_fingerprint);
  w.key("focus_fingerprint");
  w.opt_string(index.focus_fingerprint);
  w.close('}');
}

void write_embeddings(PrettyWriter& w, const EmbeddingFile& embeddings) {
  w.open('{');
  w.key("schema_version");
  w.number(embeddings.schema_version);
  w.key("workspace_id");
  w.string(embeddings.workspace_id);
  w.key("model");
  w.string(embeddings.model);
  w.key("dimension");
  w.number(embeddings.dimension);
  w.key("vectors");
  w.open('{');
  for (const auto& [id, vector] : embeddings.vectors) {
    w.key(id);
    w.real_list(vector);
    w.hand_over_full();
  }
  w.close('}');
  w.close('}');
}

}  // namespace

std::string write_semantic_index_file(const SemanticIndexFile& index) {
  PrettyWriter w;
  write_index(w, index);
  return w.take();
}

std::string write_embedding_file(const EmbeddingFile& embeddings) {
  PrettyWriter w;
  write_embeddings(w, embeddings);
  return w.take();
}

bool write_semantic_index_file_to(const SemanticIndexFile& index,
                                  const runtime::ContentWriter& write) {
  PrettyWriter w(write);
  write_index(w, index);
  return w.finish();
}

bool write_embedding_file_to(const EmbeddingFile& embeddings, const runtime::ContentWriter& write) {
  PrettyWriter w(write);
  write_embeddings(w, embeddings);
  return w.finish();
}

nlohmann::json write_semantic_index_stats(const SemanticIndexStats& stats) {
  return {{"embedding_count", stats.embedding_count},
          {"file_count", stats.file_count},
          {"indexed_at", stats.indexed_at},
          {"reference_count", stats.reference_count},
          {"symbol_count", stats.symbol_count}};
}

}  // namespace zelk::semantic
