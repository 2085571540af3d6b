/*
 * Keeps settled tool calls as packed records, oldest first, up to a limit. keep() gathers a call's
 * texts in a Packing, writes them as one record and then drops the oldest surplus, reporting each
 * dropped record's conversation. The lookups read records through PackedCall and unpack a whole
 * ToolInvocation only when one is to be returned. Field and Present describe the layout for both
 * directions, so Packing and unpack() must change together.
 */
#include "tools/settled_calls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace zelk::tools {
namespace {

// A record's texts, in the order they follow its header.
enum Field : std::size_t {
  kId,
  kConversation,
  kToolName,
  kGrade,
  kArguments,
  kFingerprint,
  kWorkspaceRoot,
  kCreatedAt,
  kDecidedAt,
  kFinishedAt,
  kResultCallId,
  kResultOutput,
  kError,
  // Stays last, since it is the number of texts and sizes the arrays of lengths and texts.
  kFieldCount,
};

// Which of the optional members a record has.
enum Present : std::uint16_t {
  // One bit per member keeps an absent text apart from an empty one. A record with just a
  // workspace root and a result has 2 + 16 = 18.
  kHasConversation = 1 << 0,
  kHasWorkspaceRoot = 1 << 1,
  kHasDecidedAt = 1 << 2,
  kHasFinishedAt = 1 << 3,
  kHasResult = 1 << 4,
  kHasError = 1 << 5,
};

struct Header {
  std::array<std::uint32_t, kFieldCount> lengths{};
  std::uint16_t present = 0;
  std::uint8_t status = 0;
  std::uint8_t success = 0;
};

class PackedCall {
 public:
  // The header is held by value but texts are read through the pointer, so use the object only
  // while its record is stored.
  explicit PackedCall(const char* data) : data_(data), header_(packed_header<Header>(data)) {}

  bool has(Present member) const { return (header_.present & member) != 0; }

  std::string_view text(Field field) const { return packed_text(data_, header_, field); }

  std::optional<std::string_view> conversation() const {
    if (!has(kHasConversation)) return std::nullopt;
    return text(kConversation);
  }

  InvocationStatus status() const { return static_cast<InvocationStatus>(header_.status); }

  ToolInvocation unpack() const {
    const auto optional_text = [&](Present member, Field field) {
      return packed_optional_text(data_, header_, member, field);
    };
    ToolInvocation call;
    call.id = text(kId);
    call.conversation_id = optional_text(kHasConversation, kConversation);
    call.tool_name = text(kToolName);
    call.grade = text(kGrade);
    call.arguments_json = text(kArguments);
    call.param_fingerprint = text(kFingerprint);
    call.status = status();
    call.workspace_root = optional_text(kHasWorkspaceRoot, kWorkspaceRoot);
    call.created_at = text(kCreatedAt);
    call.decided_at = optional_text(kHasDecidedAt, kDecidedAt);
    call.finished_at = optional_text(kHasFinishedAt, kFinishedAt);
    // One bit stands for the whole result; success means nothing without it.
    if (has(kHasResult)) {
      call.result = ToolResult{std::string(text(kResultCallId)), std::string(text(kResultOutput)),
                               header_.success != 0};
    }
    call.error = optional_text(kHasError, kError);
    return call;
  }

 private:
  const char* data_;
  Header header_;
};

// The texts of `call` in field order, and the header's other members.
struct Packing {
  Header header;
  PackedTexts<kFieldCount> texts{};

  Packing(const ToolInvocation& call, std::string_view arguments) {
    const auto put = [&](Field field, std::string_view value) { texts[field] = value; };
    const auto put_optional = [&](Present member, Field field,
                                  const std::optional<std::string>& value) {
      put_optional_text(header, texts, member, field, value);
    };
    put(kId, call.id);
    put_optional(kHasConversation, kConversation, call.conversation_id);
    put(kToolName, call.tool_name);
    put(kGrade, call.grade);
    // Stores the text that keep() prepared, not call.arguments_json, so unpack() gives back the
    // prepared one.
    put(kArguments, arguments);
    put(kFingerprint, call.param_fingerprint);
    put_optional(kHasWorkspaceRoot, kWorkspaceRoot, call.workspace_root);
    put(kCreatedAt, call.created_at);
    put_optional(kHasDecidedAt, kDecidedAt, call.decided_at);
    put_optional(kHasFinishedAt, kFinishedAt, call.finished_at);
    if (call.result) {
      header.present |= kHasResult;
      texts[kResultCallId] = call.result->tool_call_id;
      texts[kResultOutput] = call.result->output;
      header.success = call.result->success ? 1 : 0;
    }
    put_optional(kHasError, kError, call.error);
    // Stored in one byte and cast back by status(), so the enum's values must fit in 0 to 255.
    header.status = static_cast<std::uint8_t>(call.status);
  }
};

}  // namespace

void SettledCalls::keep(const ToolInvocation& call,
                        const std::function<void(std::optional<std::string_view>)>& dropped) {
  const std::string arguments = kept_arguments_text(call.arguments_json);
  const Packing packing(call, arguments);
  write_packed(records_.append(packed_size<Header>(packing.texts)), packing.header, packing.texts);
  // Trimming follows the append: with a limit of 2, a third call makes the count 3 and the first
  // is dropped. With a limit of 0 the new call itself goes.
  while (records_.size() > limit_) {
    // Must run before drop_oldest(), because the conversation is a view into the record; a
    // callback that keeps it needs a copy.
    dropped(PackedCall(records_.records().front()).conversation());
    records_.drop_oldest();
  }
}

// Scans linearly and returns null if no record matches; for an id kept twice, the newer record
// wins.
const char* SettledCalls::find_record(std::string_view id) const {
  // The newest first: a call is mostly looked up soon after it settled.
  const auto& records = records_.records();
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (PackedCall(*it).text(kId) == id) return *it;
  }
  return nullptr;
}

std::optional<ToolInvocation> SettledCalls::find(std::string_view id) const {
  const char* record = find_record(id);
  if (!record) return std::nullopt;
  return PackedCall(record).unpack();
}

std::optional<InvocationStatus> SettledCalls::status_of(std::string_view id) const {
  const char* record = find_record(id);
  if (!record) return std::nullopt;
  return PackedCall(record).status();
}

// A record without a conversation holds nullopt, which equals no string_view, not even an empty
// one, so it is never counted.
std::size_t SettledCalls::count_in_conversation(std::string_view conversation_id) const {
  const auto& records = records_.records();
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(),
      [&](const char* record) { return PackedCall(record).conversation() == conversation_id; }));
}

// Appends matches to out, oldest first, leaving what it already holds.
void SettledCalls::collect_conversation(std::string_view conversation_id,
                                        std::vector<ToolInvocation>& out) const {
  for (const char* record : records_.records()) {
    const PackedCall call(record);
    if (call.conversation() == conversation_id) out.push_back(call.unpack());
  }
}

}  // namespace zelk::tools
