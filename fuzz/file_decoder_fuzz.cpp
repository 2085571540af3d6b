// libFuzzer target for the decoder behind every file the editor and the tools read (built by
// scripts/fuzz): byte-order marks, UTF-16, the binary test, UTF-8 and the Latin-1 fallback,
// with and without a limit, and the file reader that hands it a file's head. The first byte
// picks the limit (none, or 1 to 255 bytes); the rest is the file.
// - The content is always UTF-8, its newline the one it holds, and the fields agree with one
//   another (binary has no content, a limit past the length truncates, the whole length kept).
// - UTF-8 text comes back as it is; cut by a limit, it comes back as UTF-8, a prefix of it.
// - Other bytes come back one character each, as Latin-1.
// - UTF-8 text written as UTF-16 with a mark, either byte order, comes back as the same text,
//   or a prefix of it when cut.
// - Handed only the head and the whole length, the decoder answers as for the whole file, and
//   so does the reader of a real file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fail.h"
#include "files/decode.h"
#include "files/text_files.h"
#include "text/utf8.h"

namespace {

namespace files = zelk::files;
namespace fs = std::filesystem;
using zelk::fuzzing::fail;

fs::path folder;

std::string_view head_of(std::string_view bytes, std::optional<std::size_t> limit) {
  return limit ? bytes.substr(0, *limit) : bytes;
}

bool same(const files::DecodedFile& a, const files::DecodedFile& b) {
  return a.content == b.content && a.encoding == b.encoding && a.bom == b.bom &&
         a.newline == b.newline && a.is_binary == b.is_binary && a.byte_len == b.byte_len &&
         a.truncated == b.truncated;
}

std::string latin1(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) zelk::text::append_utf8(out, b);
  return out;
}

// Fields that hold whatever the bytes are.
void check_fields(std::string_view bytes, std::optional<std::size_t> limit,
                  const files::DecodedFile& d) {
  if (!zelk::text::is_valid_utf8(d.content)) fail("content that is not UTF-8", bytes);
  if (d.byte_len != bytes.size()) fail("a length that is not the file's", bytes);
  if (d.truncated != (limit && bytes.size() > *limit)) fail("truncated when not cut", bytes);
  if (d.newline != files::detect_line_ending(d.content)) fail("a newline not held", bytes);
  if (d.is_binary != (d.encoding == "binary")) fail("binary in one field only", d.encoding);
  if (d.is_binary && !d.content.empty()) fail("binary content", bytes);

  const std::string_view head = head_of(bytes, limit);
  const std::optional<std::string> mark = head.starts_with("\xEF\xBB\xBF") ? "utf-8"
                                          : head.starts_with("\xFE\xFF")   ? "utf-16be"
                                          : head.starts_with("\xFF\xFE")
                                              ? "utf-16le"
                                              : std::optional<std::string>();
  if (d.bom != mark) fail("a mark not found where it is", bytes);
  const std::string_view rest = head.substr(d.bom == "utf-8" ? 3 : 0);
  if (d.encoding == "utf-8") {
    // Whole, or without the character a limit cut through.
    const bool whole = d.content == rest;
    const bool cut = d.truncated && d.content.size() < rest.size() &&
                     rest.size() - d.content.size() < 4 && rest.starts_with(d.content);
    if (!whole && !cut) fail("UTF-8 content that is not the text", bytes);
  } else if (d.encoding == "latin1-lossy") {
    if (zelk::text::is_valid_utf8(rest)) fail("UTF-8 read as Latin-1", bytes);
    if (d.content != latin1(rest)) fail("Latin-1 content that is not the bytes", bytes);
  } else if (d.encoding != "binary" && d.encoding != d.bom) {
    fail("an unknown encoding", d.encoding);
  }
}

std::string as_utf16(std::string_view text, bool big) {
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  };
  const std::u32string chars = zelk::text::to_code_points(text);
  for (char32_t c : chars) {
    if (c >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return out;
}

void check_text(std::string_view bytes, std::optional<std::size_t> limit) {
  if (!zelk::text::is_valid_utf8(bytes)) return;
  const auto whole = files::decode_text_bytes(bytes);
  if (whole.encoding == "utf-8" && whole.bom) return;  // its mark is checked above
  const auto cut = files::decode_text_bytes(bytes, limit);
  if (whole.encoding == "utf-8" && cut.encoding != "utf-8" && cut.encoding != "binary") {
    fail("cut UTF-8 read as another encoding", cut.encoding);
  }
  for (bool big : {false, true}) {
    const std::string wide = as_utf16(bytes, big);
    const auto back = files::decode_text_bytes(wide);
    if (back.content != bytes) fail("UTF-16 that does not read back", bytes);
    // A limit under two bytes cuts the mark itself.
    if (limit && *limit < 2) continue;
    const auto cut_back = files::decode_text_bytes(wide, limit);
    if (!std::string_view(bytes).starts_with(cut_back.content)) {
      fail("cut UTF-16 that is not a prefix", bytes);
    }
  }
}

void check_file(std::string_view bytes) {
  const fs::path path = folder / "file";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto read = files::read_file_detailed(path.string());
  if (!read) fail("a file that could not be read", read.error());
  if (!same(*read, files::decode_text_bytes(bytes, files::kDecodeLimit))) {
    fail("the file reader decodes otherwise", bytes);
  }
  const auto text = files::read_file_text(path.string());
  if (text.has_value() == read->is_binary) fail("text refused or binary given", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/zelk-fuzz-decode-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  folder = name;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::optional<std::size_t> limit =
      data[0] == 0 ? std::nullopt : std::optional<std::size_t>(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto decoded = files::decode_text_bytes(bytes, limit);
  check_fields(bytes, limit, decoded);
  const auto from_head = files::decode_text_bytes(head_of(bytes, limit), limit, bytes.size());
  if (!same(from_head, decoded)) fail("the head decodes otherwise than the file", bytes);
  check_text(bytes, limit);
  check_file(bytes);
  return 0;
}
