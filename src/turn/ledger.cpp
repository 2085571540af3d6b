/*
 * Stores finished turns as JSON lines, reads the newest back and condenses them into counts. An
 * append makes the folder, rotates an oversized file and then writes one line, in that order.
 * Reading walks the file from its end but hands the entries on in file order, which the summary
 * relies on when it samples the tail. Writer and parser must agree on field names, since one reads
 * what the other wrote.
 */
#include "turn/ledger.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json/text_record.h"
#include "platform/file_lines.h"
#include "runtime/files.h"
#include "text/utf8.h"

namespace zelk::turn {
namespace fs = std::filesystem;
namespace {

using conversation::EfficiencyLedgerEntry;

// The ledger's line format sets its own limit, one level under the host's limit for JSON
// from outside: the entry's own object is the first level, and a 128th fails.
constexpr std::size_t kLedgerLineMaxNesting = zelk::json::kMaxNesting - 1;

fs::path rotated_path(const fs::path& path) {
  fs::path rotated = path;
  rotated += ".1";
  return rotated;
}

// A missing file makes file_size fail, which ends the call early, so a first append needs no
// special case. At exactly 2097152 bytes the file stays; one byte more moves it aside in place of
// the previous older generation.
void rotate_when_full(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size <= kLedgerRotateBytes) return;
  // Both steps are best effort: when the rename fails the entry still lands in the big file.
  fs::remove(rotated_path(path), ec);
  fs::rename(path, rotated_path(path), ec);
}

// Only a turn that claimed completion can count as low. Eight tool calls without a change qualify
// even when none failed; seven do not.
bool low_efficiency(const EfficiencyLedgerEntry& e) {
  return e.claimed_done && (e.missing_verify || e.failed_tool_count > 0 ||
                            (e.tool_count >= 8 && e.mutating_tool_count == 0));
}

}  // namespace

agent_state::EfficiencyLedger new_efficiency_ledger(const fs::path& folder) {
  return {folder / agent_state::kEfficiencyLedgerFile, true};
}

// Indent -1 keeps the object on one line and line breaks inside strings are escaped, so an entry
// cannot span two lines. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string efficiency_entry_line(const EfficiencyLedgerEntry& e) {
  return conversation::efficiency_entry_to_json(e).dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The field callbacks write straight into `e`, so a failed read can leave it half filled; it is
// returned only on success.
std::expected<EfficiencyLedgerEntry, std::string> parse_efficiency_entry(std::string_view line) {
  EfficiencyLedgerEntry e;
  e.schema = std::string(conversation::kEfficiencySchema);
  using zelk::json::opt_text_field;
  zelk::json::TextRecord record{
      "struct EfficiencyLedgerEntry",
      {
          {"schema", [&](zelk::json::TextValue& v) { return v.text(e.schema); },
           [&] { e.schema = std::string(conversation::kEfficiencySchema); }},
          {"created_at", [&](zelk::json::TextValue& v) { return v.text(e.created_at); }},
          opt_text_field("conversation_id", e.conversation_id),
          opt_text_field("workspace_id", e.workspace_id),
          opt_text_field("model", e.model),
          opt_text_field("provider", e.provider),
          {"duration_ms", [&](zelk::json::TextValue& v) { return v.u64(e.duration_ms); }},
          {"tool_count", [&](zelk::json::TextValue& v) { return v.u32(e.tool_count); }},
          {"mutating_tool_count",
           [&](zelk::json::TextValue& v) { return v.u32(e.mutating_tool_count); }},
          {"failed_tool_count",
           [&](zelk::json::TextValue& v) { return v.u32(e.failed_tool_count); }},
          {"browser_tool_count",
           [&](zelk::json::TextValue& v) { return v.u32(e.browser_tool_count); }},
          {"test_like_count", [&](zelk::json::TextValue& v) { return v.u32(e.test_like_count); }},
          {"claimed_done", [&](zelk::json::TextValue& v) { return v.boolean(e.claimed_done); }},
          {"missing_verify", [&](zelk::json::TextValue& v) { return v.boolean(e.missing_verify); }},
          opt_text_field("honesty", e.honesty),
          opt_text_field("disposition", e.disposition),
          {"scout_digest_present",
           [&](zelk::json::TextValue& v) { return v.boolean(e.scout_digest_present); },
           [&] { e.scout_digest_present = false; }},
          opt_text_field("notes", e.notes),
      },
      // An array may stop after `missing_verify`, the last required field.
      14};
  if (auto error = zelk::json::read_record_text(line, record, {.max_depth = kLedgerLineMaxNesting}))
    return std::unexpected(error->to_string());
  return e;
}

std::expected<void, std::string> append_efficiency_ledger(
    const agent_state::EfficiencyLedger& ledger, const EfficiencyLedgerEntry& entry) {
  // A disabled ledger reports success without touching the disk, so callers need no check of their
  // own.
  if (!ledger.enabled) return {};
  if (ledger.path.has_parent_path()) {
    if (auto made = runtime::create_private_dirs(ledger.path.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  // Rotation comes before the append so that the new line opens the fresh file instead of moving
  // aside with the old one.
  rotate_when_full(ledger.path);
  return runtime::append_to_file(ledger.path, efficiency_entry_line(entry) + "\n");
}

std::expected<std::vector<EfficiencyLedgerEntry>, std::string> read_recent_ledger_entries(
    const agent_state::EfficiencyLedger& ledger, std::size_t limit) {
  std::error_code ec;
  // A failed existence check also reads as empty, whereas a file that exists but cannot be opened
  // is an error.
  if (!fs::exists(ledger.path, ec) || ec) return std::vector<EfficiencyLedgerEntry>{};
  const auto file = platform::OpenRegularFile::open(ledger.path);
  if (!file) return std::unexpected("cannot open " + ledger.path.string());

  // Read from the end so only the newest lines are read and parsed, however long the file.
  platform::BackwardLines lines(*file, std::numeric_limits<std::size_t>::max());
  std::vector<EfficiencyLedgerEntry> newest_first;
  while (newest_first.size() < limit) {
    auto line = lines.previous();
    if (!line) return std::unexpected(line.error().message);
    if (!*line) break;
    // Bad UTF-8 or a read error abandons the whole result, while a line that merely fails to parse
    // is skipped and does not use up the limit. With a limit of 2 and an unparsable newest line,
    // the two good lines before it are returned.
    if (!text::is_valid_utf8(**line)) return std::unexpected("stream did not contain valid UTF-8");
    std::string_view view(**line);
    if (view.ends_with('\r')) view.remove_suffix(1);
    if (text::trim_whitespace(view).empty()) continue;
    if (auto entry = parse_efficiency_entry(view)) newest_first.push_back(std::move(*entry));
  }
  // Entries were gathered newest first; the reverse iterators restore file order, and the move
  // iterators avoid copying the strings.
  return std::vector<EfficiencyLedgerEntry>(std::make_move_iterator(newest_first.rbegin()),
                                            std::make_move_iterator(newest_first.rend()));
}

std::expected<nlohmann::json, std::string> summarize_efficiency_ledger(
    const agent_state::EfficiencyLedger& ledger) {
  auto entries = read_recent_ledger_entries(ledger, kLedgerSummarySample);
  if (!entries) return std::unexpected(entries.error());
  return summarize_efficiency_entries(ledger, *entries);
}

nlohmann::json summarize_efficiency_entries(const agent_state::EfficiencyLedger& ledger,
                                            std::span<const EfficiencyLedgerEntry> entries) {
  // The min keeps last() within its precondition: 250 entries give the final 200, and 30 give all
  // 30.
  const auto sample = entries.last(std::min(entries.size(), kLedgerSummarySample));
  std::uint64_t low = 0;
  std::uint64_t recompute = 0;
  for (const auto& e : sample) {
    if (low_efficiency(e)) ++low;
    if (e.disposition == "recompute") ++recompute;
  }
  return nlohmann::json{{"enabled", ledger.enabled},
                        {"entries_sampled", sample.size()},
                        {"low_efficiency", low},
                        {"path", ledger.path.string()},
                        {"recompute", recompute}};
}

}  // namespace zelk::turn
