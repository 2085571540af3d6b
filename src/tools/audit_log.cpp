/*
 * Packs each audit entry into one flat record, a header followed by its texts, and rebuilds
 * entries when they are asked for. write_entry and read_entry mirror each other through the same
 * text slots and presence bits, so a change to one needs the same change in the other.
 * AuditLog::add packs first and then drops from the old end, while newest only reads.
 */
#include "tools/audit_log.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::tools {
// A namespace of its own: the settled calls' packing, built with this file as one unit, uses
// the same short names.
namespace audit_packing {
namespace {

// An entry's texts, in the order they follow its header.
enum Field : std::size_t {
  kAt,
  kInvocationId,
  kToolName,
  kGrade,
  kStatus,
  kWorkspaceRoot,
  kTarget,
  kMessage,
  kArgsPreview,
  // Must stay last: its value, 9 here, sizes both the header's lengths and the array of texts.
  kFieldCount,
};

// Which of the optional members an entry has.
enum Present : std::uint8_t {
  // One bit each, so they combine in the header's single byte: a target and an exit code alone
  // give 2 | 16 = 18.
  kHasWorkspaceRoot = 1 << 0,
  kHasTarget = 1 << 1,
  kHasDuration = 1 << 2,
  kHasSuccess = 1 << 3,
  kHasExitCode = 1 << 4,
  kHasArgsPreview = 1 << 5,
};

// A zero duration, exit code or success means nothing by itself; the bit in `present` tells a real
// zero from a missing value.
struct Header {
  std::array<std::uint32_t, kFieldCount> lengths{};
  std::uint64_t duration_ms = 0;
  std::int32_t exit_code = 0;
  std::uint8_t present = 0;
  std::uint8_t success = 0;
};

void write_entry(PackedRecords& records, const ToolInvocationAudit& entry) {
  Header header;
  PackedTexts<kFieldCount> texts{};
  const auto put_optional = [&](Present member, Field field,
                                const std::optional<std::string>& value) {
    put_optional_text(header, texts, member, field, value);
  };
  texts[kAt] = entry.at;
  texts[kInvocationId] = entry.invocation_id;
  texts[kToolName] = entry.tool_name;
  texts[kGrade] = entry.grade;
  texts[kStatus] = entry.status;
  put_optional(kHasWorkspaceRoot, kWorkspaceRoot, entry.workspace_root);
  put_optional(kHasTarget, kTarget, entry.target);
  texts[kMessage] = entry.message;
  put_optional(kHasArgsPreview, kArgsPreview, entry.args_preview);
  if (entry.duration_ms) {
    header.present |= kHasDuration;
    header.duration_ms = *entry.duration_ms;
  }
  if (entry.success) {
    header.present |= kHasSuccess;
    // A failed call sets the bit and stores 0; an unknown outcome leaves the bit clear.
    header.success = *entry.success ? 1 : 0;
  }
  if (entry.exit_code) {
    header.present |= kHasExitCode;
    header.exit_code = *entry.exit_code;
  }
  // Comes last because the size is computed from the texts, and the header is written as it stands
  // here.
  write_packed(records.append(packed_size<Header>(texts)), header, texts);
}

ToolInvocationAudit read_entry(const char* record) {
  const auto header = packed_header<Header>(record);
  const auto has = [&](Present member) { return (header.present & member) != 0; };
  const auto text = [&](Field field) { return std::string(packed_text(record, header, field)); };
  const auto optional_text = [&](Present member, Field field) {
    return packed_optional_text(record, header, member, field);
  };
  ToolInvocationAudit entry;
  entry.at = text(kAt);
  entry.invocation_id = text(kInvocationId);
  entry.tool_name = text(kToolName);
  entry.grade = text(kGrade);
  entry.status = text(kStatus);
  entry.workspace_root = optional_text(kHasWorkspaceRoot, kWorkspaceRoot);
  entry.target = optional_text(kHasTarget, kTarget);
  if (has(kHasDuration)) entry.duration_ms = header.duration_ms;
  entry.message = text(kMessage);
  if (has(kHasSuccess)) entry.success = header.success != 0;
  if (has(kHasExitCode)) entry.exit_code = header.exit_code;
  entry.args_preview = optional_text(kHasArgsPreview, kArgsPreview);
  return entry;
}

}  // namespace
}  // namespace audit_packing

void AuditLog::add(const ToolInvocationAudit& entry) {
  // Without this, a zero limit would pack every entry only to drop it at once.
  if (limit_ == 0) return;
  audit_packing::write_entry(records_, entry);
  while (records_.size() > limit_) records_.drop_oldest();
}

std::vector<ToolInvocationAudit> AuditLog::newest(std::size_t count) const {
  const auto& records = records_.records();
  // With 10 kept and a count of 3, skips 7; a count of 20 skips none, where a plain unsigned
  // subtraction would wrap.
  const std::size_t skip = records.size() > count ? records.size() - count : 0;
  std::vector<ToolInvocationAudit> out;
  out.reserve(records.size() - skip);
  for (auto it = records.begin() + static_cast<long>(skip); it != records.end(); ++it) {
    out.push_back(audit_packing::read_entry(*it));
  }
  return out;
}

}  // namespace zelk::tools
