#pragma once
// Turning a file's bytes into text the editor can show: byte-order marks, UTF-16, a test
// for binary content, strict UTF-8 and a Latin-1 fallback. Decoding never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::files {

// The most of a file the explorer decodes: 8 MiB.
inline constexpr std::size_t kDecodeLimit = 8u << 20;

struct DecodedFile {
  std::string content;             // UTF-8; empty for binary content
  std::string encoding;            // "utf-8", "utf-16le", "utf-16be", "latin1-lossy", "binary"
  std::optional<std::string> bom;  // "utf-8", "utf-16le" or "utf-16be"
  std::string newline = "\n";      // "\r\n" when content holds one, else "\n"
  bool is_binary = false;
  std::uint64_t byte_len = 0;  // the whole file, also when only a prefix was decoded
  bool truncated = false;      // only the first `limit` bytes were decoded
};

// `total_len` is the file's full length when `bytes` is already only its prefix (none: the
// length of `bytes`); with a `limit`, only that many leading bytes are decoded, and a
// character the limit cuts through is left out.
DecodedFile decode_text_bytes(std::string_view bytes, std::optional<std::size_t> limit = {},
                              std::optional<std::uint64_t> total_len = {});

// The bytes in pairs as 16-bit code units; a last odd byte is dropped.
std::vector<char16_t> decode_utf16_le(std::string_view bytes);
std::vector<char16_t> decode_utf16_be(std::string_view bytes);

// "\r\n" when `text` holds at least one CR LF pair, else "\n".
std::string detect_line_ending(std::string_view text);

// The new text with the line endings of the existing one: CR LF when the existing text
// holds one, else bare LF; without an existing text the new text as it is. A lone CR is
// never touched.
std::string convert_line_endings(const std::optional<std::string>& existing, std::string_view text);

}  // namespace zelk::files
