/*
 * Keeps the list of canvases as a JSON array in one index file and derives the names of their
 * Markdown files. Plain readers use load_canvas_index, which turns trouble into an empty list. A
 * change takes lock_canvas_index, loads with load_canvas_index_for_change, edits the list and
 * calls save_canvas_index, all under the same lock. The strict parser and the renaming aside work
 * together: an index that is not fully understood is kept as a file instead of being overwritten.
 */
#include "host_tools/canvas_store.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "text/rfc3339.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kSlugChars = 40;
constexpr std::size_t kIdSuffixBytes = 8;

OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

bool read_required(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// False means a value of the wrong type. A missing key and a null both succeed and leave the
// output unset, which matches the null that the writer puts out for an absent text.
bool read_optional(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<CanvasDoc> read_doc(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  CanvasDoc doc;
  if (!read_required(value, "id", doc.id) || !read_required(value, "title", doc.title) ||
      !read_required(value, "body", doc.body) ||
      !read_optional(value, "conversation_id", doc.conversation_id) ||
      !read_required(value, "created_at", doc.created_at) ||
      !read_required(value, "updated_at", doc.updated_at) ||
      !read_optional(value, "file_path", doc.file_path)) {
    return std::nullopt;
  }
  return doc;
}

// Trailing bytes that would split a character are left off the cut.
std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The byte at the cut is the first one dropped; if it is a continuation byte (10xxxxxx), the cut
  // lies inside a character and moves back. With seven ASCII letters and then a two-byte
  // character, a limit of 8 gives 7 bytes.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

fs::path index_path() {
  return canvas_dir_path() / "index.json";
}

// The index file's text; none when there is no such file.
std::expected<std::optional<std::string>, std::string> read_index_text() {
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and goes on to the read.
  // Other lookup errors do too, and the read then supplies the message.
  if (fs::symlink_status(index_path(), ec).type() == fs::file_type::not_found) {
    return std::optional<std::string>();
  }
  auto read = platform::read_regular_file_head(index_path(), SIZE_MAX);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::optional<std::string>(std::move(read->bytes));
}

// Keeps an index that does not read under a name of its own, never over an earlier one.
std::expected<void, std::string> move_index_aside() {
  std::string stamp = now_rfc3339_seconds_z();
  // "2025-03-02T13:05:09Z" becomes "2025-03-02T130509Z" in the file name.
  std::erase(stamp, ':');
  const fs::path base = canvas_dir_path() / ("index.json.unreadable-" + stamp);
  // A second file set aside within the same second gets "-1", the next "-2". RENAME_NOREPLACE
  // makes the test for a taken name and the rename one step, so no other process can slip a file
  // in between. Errors other than a taken name end the loop.
  for (int n = 0;; ++n) {
    const fs::path aside = n == 0 ? base : fs::path(base.string() + "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, index_path().c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) ==
        0) {
      return {};
    }
    if (errno != EEXIST) return std::unexpected(runtime::os_error_text(errno));
  }
}

}  // namespace

fs::path canvas_dir_path() {
  return runtime::app_data_dir() / "canvases";
}

std::string canvas_index_text(const std::vector<CanvasDoc>& docs) {
  OrderedJson list = OrderedJson::array();
  for (const auto& doc : docs) {
    list.push_back(OrderedJson{{"id", doc.id},
                               {"title", doc.title},
                               {"body", doc.body},
                               {"conversation_id", optional_text(doc.conversation_id)},
                               {"created_at", doc.created_at},
                               {"updated_at", doc.updated_at},
                               {"file_path", optional_text(doc.file_path)}});
  }
  // The replace handler puts a substitute character in place of invalid UTF-8; the default handler
  // would throw and the save would be lost.
  return list.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<std::vector<CanvasDoc>> parse_canvas_index(std::string_view text) {
  // A key given twice in one object makes the file unreadable rather than silently
  // keeping one of the two values.
  const auto parsed = zelk::json::parse_text(text, {.refuse_duplicate_keys = true});
  if (!parsed || !parsed->is_array()) return std::nullopt;
  const Json& value = *parsed;
  std::vector<CanvasDoc> docs;
  docs.reserve(value.size());
  for (const auto& element : value) {
    auto doc = read_doc(element);
    // One bad record refuses the whole list. Skipping it would let the next save write the index
    // without it.
    if (!doc) return std::nullopt;
    docs.push_back(std::move(*doc));
  }
  return docs;
}

std::vector<CanvasDoc> load_canvas_index() {
  auto text = read_index_text();
  if (!text || !*text) return {};
  return parse_canvas_index(**text).value_or(std::vector<CanvasDoc>{});
}

// A missing file is an empty list and a good one is its documents. Both a failed read and a failed
// parse fall through to the rename, and the empty list is returned only once that has succeeded.
std::expected<std::vector<CanvasDoc>, std::string> load_canvas_index_for_change() {
  auto text = read_index_text();
  if (text && !*text) return std::vector<CanvasDoc>{};
  if (text) {
    if (auto docs = parse_canvas_index(**text)) return std::move(*docs);
  }
  if (auto aside = move_index_aside(); !aside) return std::unexpected(aside.error());
  return std::vector<CanvasDoc>{};
}

std::expected<void, std::string> save_canvas_index(const std::vector<CanvasDoc>& docs) {
  const fs::path dir = canvas_dir_path();
  if (auto made = runtime::create_private_dirs(dir); !made) return made;
  std::vector<CanvasDoc> sorted = docs;
  // Sorted before the cut, so with 81 documents the one with the oldest update goes. Stability
  // keeps a document placed at the front ahead of others updated in the same second.
  std::stable_sort(sorted.begin(), sorted.end(), [](const CanvasDoc& a, const CanvasDoc& b) {
    return a.updated_at > b.updated_at;
  });
  if (sorted.size() > kMaxCanvases) sorted.resize(kMaxCanvases);
  return runtime::write_file_atomic(dir / "index.json", canvas_index_text(sorted));
}

// One mutex for the whole process, held until the returned lock is destroyed. It is not recursive,
// so a holder must not call this again.
std::unique_lock<std::mutex> lock_canvas_index() {
  static std::mutex index_mutex;
  return std::unique_lock(index_mutex);
}

std::string now_rfc3339_seconds_z() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::None, text::UtcSuffix::Z);
}

// Title "Plan: Q3 draft!" with id "1a2b3c4d-99" gives "Plan-Q3-draft-1a2b3c4d". The id's bytes are
// copied unfiltered, so the caller must have checked that they suit a file name.
std::string make_canvas_id(std::string_view title, std::string_view id) {
  std::string slug;
  for (char c : title) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // A run of other characters (the bytes of one non-ASCII character among them) is one dash.
    if (keep) {
      slug.push_back(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  const std::string suffix(take_bytes_on_boundary(id, kIdSuffixBytes));
  if (slug.empty()) return "canvas-" + suffix;
  // The slug is pure ASCII by now, so cutting by bytes splits no character; the stem is at most 40
  // + 1 + 8 = 49 bytes.
  return slug.substr(0, kSlugChars) + "-" + suffix;
}

}  // namespace zelk::host_tools
