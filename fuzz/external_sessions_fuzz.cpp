// libFuzzer target for the readers of other agents' session files (built by scripts/fuzz): the
// listing of the stores under HOME, which reads a session's first lines, and the transcript,
// which reads its last ones. HOME is a folder of the harness's own. The first input byte
// chooses the store and the transcript's length; the rest is the one session file written
// there (for Grok, the store's one file).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external/sessions.h"
#include "fail.h"
#include "memory_folder.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
namespace external = zelk::external;
using external::CliPeerKind;
using nlohmann::json;

fs::path home;
constexpr std::int64_t kFileTime = 1'700'000'000;
constexpr std::string_view kUuid = "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kEllipsis = "\u2026";
// Marks the lines of the ordered copy: U+2E3B, which the input is checked not to hold.
constexpr std::string_view kMark = "\xE2\xB8\xBB";

struct Store {
  CliPeerKind kind;
  const char* relative;  // the session file under HOME
};
constexpr Store kStores[] = {
    {CliPeerKind::Codex,
     ".codex/sessions/2025/01/05/rollout-2025-01-05T12-00-00-0194a1b2-c3d4-7e5f-8a9b-"
     "0c1d2e3f4a5b.jsonl"},
    {CliPeerKind::Claude,
     ".claude/projects/-home-ann-app/3f1c9a52-7b1e-4c11-9d2e-8a6b5c4d3e2f.jsonl"},
    {CliPeerKind::Cursor, ".cursor/projects/home-ann-app/agent-transcripts/5d2e7c1a.jsonl"},
    {CliPeerKind::Grok, ".grok/active_sessions.json"},
};
constexpr std::uint64_t kMaxChars[] = {0, 80, 150, 400, 1200, 4000, 12000, 100000};

using zelk::fuzzing::fail;

// The folders are made once: a run only writes its file.
fs::path write_file(const fs::path& path, std::string_view text) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kFileTime)));
  fs::last_write_time(path, when);
  return path;
}

// Every removal of the tags from a text, left to right, "<user_query>" first.
std::string without_tags(std::string text) {
  for (std::string_view tag : {"<user_query>", "</user_query>"}) {
    for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) {
      text.erase(at, tag.size());
    }
  }
  return text;
}

void collect_strings(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
    out.push_back(without_tags(out.back()));
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_strings(item, out);
  }
}

// The string values of the file: of each line read as JSON, and of the whole file when it is
// one JSON text (the Grok store's file).
std::vector<std::string> strings_of(std::string_view file, bool whole) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view text) {
    const auto value = json::parse(text, nullptr, false);
    if (!value.is_discarded()) collect_strings(value, out);
  };
  if (whole) add(file);
  for (std::size_t start = 0; start < file.size();) {
    const auto lf = std::min(file.find('\n', start), file.size());
    const auto line = file.substr(start, lf - start);
    add(line);
    // The transcript reads a line without the white space around it, Unicode's included.
    const auto trimmed = zelk::text::trim_whitespace(line);
    if (trimmed.size() != line.size() && zelk::text::is_valid_utf8(line)) add(trimmed);
    start = lf + 1;
  }
  return out;
}

bool is_one_of(std::string_view text, const std::vector<std::string>& strings) {
  return std::ranges::find(strings, text) != strings.end();
}

// Each line of `text` lies within the file: in one of its strings or in its raw bytes.
void check_from_file(const char* what, std::string_view text, std::string_view file,
                     const std::vector<std::string>& strings) {
  for (std::size_t start = 0; start <= text.size();) {
    const auto lf = std::min(text.find('\n', start), text.size());
    const auto segment = text.substr(start, lf - start);
    const bool found = file.find(segment) != std::string_view::npos ||
                       std::ranges::any_of(strings, [&](const std::string& s) {
                         return s.find(segment) != std::string::npos;
                       });
    if (!found) fail(what, segment);
    start = lf + 1;
  }
}

void check_utf8(const external::ExternalSession& row) {
  for (const auto* field :
       {&row.id, &row.title, &row.path, &row.updated_at, &row.excerpt, &row.resume_command}) {
    if (!zelk::text::is_valid_utf8(*field)) fail("field not UTF-8", *field);
  }
  if (row.cwd && !zelk::text::is_valid_utf8(*row.cwd)) fail("cwd not UTF-8", *row.cwd);
}

void check_bound(const char* what, std::string_view text, std::size_t chars) {
  if (zelk::text::count_chars(text) > chars) fail(what, text);
}

// A row of the one session file: every field from the file, its name or its store.
void check_file_row(const Store& store, const external::ExternalSession& row, std::string_view file,
                    const std::vector<std::string>& strings) {
  const fs::path path = home / store.relative;
  if (row.path != path.string()) fail("row of another file", row.path);
  if (row.updated_at_unix != kFileTime) fail("time not the file's", row.updated_at);
  if (row.is_live) fail("session file row live", row.id);
  const std::string stem = path.stem().string();
  switch (store.kind) {
    case CliPeerKind::Codex:
      if (row.id != stem && row.id != kUuid && !is_one_of(row.id, strings)) {
        fail("codex id from nowhere", row.id);
      }
      if (row.cwd && !is_one_of(*row.cwd, strings)) fail("codex cwd from nowhere", *row.cwd);
      check_bound("codex title too long", row.title, 48);
      check_bound("codex excerpt too long", row.excerpt, 160);
      if (row.title != "Codex session") check_from_file("codex title", row.title, file, strings);
      check_from_file("codex excerpt", row.excerpt, file, strings);
      break;
    case CliPeerKind::Claude:
      if (row.id != stem) fail("claude id not the file's name", row.id);
      if (row.cwd != "/home/ann/app") fail("claude cwd not the project's", row.cwd.value_or("-"));
      if (row.title != "Claude session" && !is_one_of(row.title, strings)) {
        fail("claude title from nowhere", row.title);
      }
      check_bound("claude excerpt too long", row.excerpt, 160);
      if (!row.title.starts_with(row.excerpt)) fail("claude excerpt not the title's", row.excerpt);
      break;
    case CliPeerKind::Cursor:
      if (row.id != stem) fail("cursor id not the file's name", row.id);
      if (row.cwd && !is_one_of(*row.cwd, strings)) fail("cursor cwd from nowhere", *row.cwd);
      check_bound("cursor title too long", row.title, 80);
      check_bound("cursor excerpt too long", row.excerpt, 400);
      if (row.title != "Cursor session") check_from_file("cursor title", row.title, file, strings);
      check_from_file("cursor excerpt", row.excerpt, file, strings);
      break;
    default:
      fail("row of no store", row.id);
  }
}

void check_grok_row(const external::ExternalSession& row, const std::vector<std::string>& strings) {
  if (row.path != (home / kStores[3].relative).string()) fail("grok row of another file", row.path);
  if (row.id.empty() || !is_one_of(row.id, strings)) fail("grok id from nowhere", row.id);
  if (row.cwd && !is_one_of(*row.cwd, strings)) fail("grok cwd from nowhere", *row.cwd);
  if (row.title != "Grok " + std::string(zelk::text::take_chars(row.id, 8))) {
    fail("grok title", row.title);
  }
  if (!row.excerpt.empty()) fail("grok excerpt", row.excerpt);
  if (!is_one_of(row.updated_at, strings) &&
      row.updated_at !=
          external::unix_secs_to_rfc3339(static_cast<std::int64_t>(row.updated_at_unix))) {
    fail("grok time from nowhere", row.updated_at);
  }
}

// The recent text: UTF-8, within the bound (behind the ellipsis when cut), and from the file.
void check_transcript(const std::expected<std::string, std::string>& text, std::uint64_t max_chars,
                      std::string_view file, const std::vector<std::string>& strings) {
  if (!text) {
    if (text.error() != "stream did not contain valid UTF-8")
      fail("transcript failed", text.error());
    return;
  }
  if (!zelk::text::is_valid_utf8(*text)) fail("transcript not UTF-8", *text);
  const auto bound = std::clamp<std::uint64_t>(max_chars, 80, 8000);
  const auto chars = zelk::text::count_chars(*text);
  if (chars > bound + 1 || (chars == bound + 1 && !text->starts_with(kEllipsis))) {
    fail("transcript past its bound", *text);
  }
  std::string_view body = *text;
  if (chars == bound + 1) body.remove_prefix(kEllipsis.size());
  check_from_file("transcript text from nowhere", body, file, strings);
}

// The file's lines with a numbered mark after each: the marks a transcript shows come in the
// file's order, none left out between two shown, and the last one always shown, since a cut
// takes the oldest text.
void check_order(std::string_view file, std::uint64_t max_chars) {
  if (file.find(kMark) != std::string_view::npos) return;
  std::string lower(file);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("\\u2e3b") != std::string::npos) return;

  std::string marked;
  std::size_t marks = 0;
  for (std::size_t start = 0; start < file.size();) {
    const auto lf = std::min(file.find('\n', start), file.size());
    marked.append(file.substr(start, lf - start));
    marked += '\n';
    marked += std::string(kMark) + std::to_string(marks++) + std::string(kMark) + "\n";
    start = lf + 1;
  }
  if (marks == 0) return;
  // In a store, where the reader reads, but not a session the listing would show.
  const auto path = write_file(home / ".codex/sessions/marked.txt", marked);
  const auto text = external::read_external_session_transcript(path.string(), max_chars);
  if (!text) return;

  std::vector<std::size_t> shown;
  for (auto at = text->find(kMark); at != std::string::npos;) {
    const auto end = text->find(kMark, at + kMark.size());
    if (end == std::string::npos) break;
    const auto digits = std::string_view(*text).substr(at + kMark.size(), end - at - kMark.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      at = end;  // the closing mark of a number cut short, or text between two marks
      continue;
    }
    shown.push_back(std::stoul(std::string(digits)));
    at = text->find(kMark, end + kMark.size());
  }
  for (std::size_t i = 1; i < shown.size(); ++i) {
    if (shown[i] != shown[i - 1] + 1) fail("transcript out of order", *text);
  }
  if (shown.empty() || shown.back() != marks - 1) fail("transcript without the last line", *text);
}

// Only the file of this run's store is there; the stores' folders stay.
void clear_stores(const Store& keep) {
  static const Store* written = nullptr;
  if (written != nullptr && written != &keep) {
    std::error_code ignored;
    fs::remove(home / written->relative, ignored);
  }
  written = &keep;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  home = zelk::fuzz::memory_folder("zelk-fuzz-sessions");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  });
  setenv("HOME", home.c_str(), 1);
  unsetenv("USERPROFILE");
  for (const auto& store : kStores) fs::create_directories((home / store.relative).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Store& store = kStores[data[0] % std::size(kStores)];
  const std::uint64_t max_chars = kMaxChars[(data[0] / std::size(kStores)) % std::size(kMaxChars)];
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto strings = strings_of(file, store.kind == CliPeerKind::Grok);

  clear_stores(store);
  const auto path = write_file(home / store.relative, file);
  const auto scan = external::discover_external_sessions(std::nullopt, 100);
  const std::string prefix(external::cli_peer_kind_name(store.kind));
  for (const auto& error : scan.errors) {
    if (error.starts_with(prefix + ": ") && store.kind != CliPeerKind::Grok) {
      fail("store refused", error);
    }
  }
  for (const auto& row : scan.sessions) {
    check_utf8(row);
    if (row.kind != store.kind) fail("row of another store", row.id);
    if (row.resume_command != external::resume_command_for(row.kind, row.id)) {
      fail("resume command", row.resume_command);
    }
    if (store.kind == CliPeerKind::Grok) {
      check_grok_row(row, strings);
    } else {
      check_file_row(store, row, file, strings);
    }
  }
  if (store.kind != CliPeerKind::Grok && scan.sessions.size() != 1) {
    fail("session file not listed once", path.string());
  }

  const auto text = external::read_external_session_transcript(path.string(), max_chars);
  check_transcript(text, max_chars, file, strings);
  check_order(file, max_chars);
  return 0;
}
