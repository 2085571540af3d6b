#pragma once
// The canvas store: Markdown documents that agents write for the user, listed in one index
// file (`index.json`) in the `canvases` folder of the application folder, each body also
// in a Markdown file of its own beside it.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host_tools {

inline constexpr std::size_t kMaxCanvases = 80;

struct CanvasDoc {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> conversation_id;
  std::string created_at;  // now_rfc3339_seconds_z form, so byte order is time order
  std::string updated_at;
  std::optional<std::string> file_path;

  bool operator==(const CanvasDoc&) const = default;
};

// The canvases folder; not created.
std::filesystem::path canvas_dir_path();

// The stored list, newest first. A missing, unreadable or malformed index reads as empty.
std::vector<CanvasDoc> load_canvas_index();

// The stored list for a change, under lock_canvas_index(). An index file that is there but
// does not read as an index is first renamed aside, to "index.json.unreadable-<time>" beside
// it, so that the save which follows cannot drop the canvases it listed. The error is the
// system text of a read or rename that failed; then nothing may be saved.
std::expected<std::vector<CanvasDoc>, std::string> load_canvas_index_for_change();

// Sorts a copy newest first (stable), keeps the first 80 and replaces index.json with them
// through a temporary sibling. The error is the failing step's system text.
std::expected<void, std::string> save_canvas_index(const std::vector<CanvasDoc>& docs);

// Held across one load, change and save of the index, so concurrent upserts never lose
// each other's documents.
std::unique_lock<std::mutex> lock_canvas_index();

// The current UTC time with whole seconds and "Z": "2025-03-02T13:05:09Z".
std::string now_rfc3339_seconds_z();

// The Markdown file's stem: the title's ASCII letters and digits with every other run of
// characters as one "-" (cut to 40 characters), "-" and the id's first 8 bytes; "canvas-"
// and those bytes when the title has no letter or digit.
std::string make_canvas_id(std::string_view title, std::string_view id);

// Serialising and parsing the index file; exposed for tests of the file format.
std::string canvas_index_text(const std::vector<CanvasDoc>& docs);
std::optional<std::vector<CanvasDoc>> parse_canvas_index(std::string_view text);

}  // namespace zelk::host_tools
