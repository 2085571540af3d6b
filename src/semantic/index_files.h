#pragma once
// The two files of a workspace root's index in the data folder's "semantic" folder: their
// names, and their pretty-printed JSON form written and read straight to and from records.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "runtime/files.h"
#include "semantic/records.h"

namespace zelk::semantic {

// SipHash-1-3 with zero keys over the text's bytes and the end byte 0xFF, as 16 hex digits.
std::string root_file_stem(std::string_view root);

std::filesystem::path semantic_index_path(const std::filesystem::path& data_dir,
                                          std::string_view root);
std::filesystem::path semantic_embed_path(const std::filesystem::path& data_dir,
                                          std::string_view root);

std::string write_semantic_index_file(const SemanticIndexFile& index);
std::string write_embedding_file(const EmbeddingFile& embeddings);
// The same texts handed to `write` in chunks as they are made, so a large file is never held
// whole; false once `write` refused a chunk.
bool write_semantic_index_file_to(const SemanticIndexFile& index,
                                  const runtime::ContentWriter& write);
bool write_embedding_file_to(const EmbeddingFile& embeddings, const runtime::ContentWriter& write);

// The whole file's text; the error is the first fault with its place
// ("missing field `line` at line 12 column 5").
std::expected<SemanticIndexFile, std::string> read_semantic_index_file(std::string_view text);
std::expected<EmbeddingFile, std::string> read_embedding_file(std::string_view text);

// The statistics as an object (its keys come out sorted).
nlohmann::json write_semantic_index_stats(const SemanticIndexStats& stats);

}  // namespace zelk::semantic
