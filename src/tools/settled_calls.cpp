#include "tools/settled_calls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace zelk::tools {
namespace {

// Most calls are a few KiB; a call larger than a block gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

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
  kFieldCount,
};

// Which of the optional members a record has.
enum Present : std::uint16_t {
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

// Records start on 8-byte boundaries, as the header's members like.
std::size_t aligned(std::size_t at) {
  return (at + 7) & ~std::size_t{7};
}

class PackedCall {
 public:
  explicit PackedCall(const char* data) : data_(data) {
    std::memcpy(&header_, data, sizeof header_);
  }

  bool has(Present member) const { return (header_.present & member) != 0; }

  std::string_view text(Field field) const {
    std::size_t at = sizeof(Header);
    for (std::size_t f = 0; f < field; ++f) at += header_.lengths[f];
    return {data_ + at, header_.lengths[field]};
  }

  std::optional<std::string_view> conversation() const {
    if (!has(kHasConversation)) return std::nullopt;
    return text(kConversation);
  }

  InvocationStatus status() const { return static_cast<InvocationStatus>(header_.status); }

  ToolInvocation unpack() const {
    const auto optional_text = [&](Present member, Field field) {
      return has(member) ? std::optional<std::string>(text(field)) : std::nullopt;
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

// The texts of `call` in field order, and the header that describes them.
struct Packing {
  Header header;
  std::array<std::string_view, kFieldCount> texts{};

  explicit Packing(const ToolInvocation& call) {
    const auto put = [&](Field field, std::string_view value) { texts[field] = value; };
    const auto put_optional = [&](Present member, Field field,
                                  const std::optional<std::string>& value) {
      if (!value) return;
      header.present |= member;
      texts[field] = *value;
    };
    put(kId, call.id);
    put_optional(kHasConversation, kConversation, call.conversation_id);
    put(kToolName, call.tool_name);
    put(kGrade, call.grade);
    put(kArguments, call.arguments_json);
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
    header.status = static_cast<std::uint8_t>(call.status);
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      header.lengths[f] = static_cast<std::uint32_t>(texts[f].size());
    }
  }

  std::size_t size() const {
    std::size_t total = sizeof(Header);
    for (const auto& text : texts) total += text.size();
    return total;
  }

  void write_to(char* out) const {
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    for (const auto& text : texts) {
      if (text.empty()) continue;  // an absent text has no data to copy from
      std::memcpy(out, text.data(), text.size());
      out += text.size();
    }
  }
};

}  // namespace

void SettledCalls::keep(const ToolInvocation& call,
                        const std::function<void(std::optional<std::string_view>)>& dropped) {
  const Packing packing(call);
  char* data = room_for(packing.size());
  packing.write_to(data);
  ++blocks_.back().records;
  records_.push_back(data);
  while (records_.size() > limit_) drop_oldest(dropped);
}

char* SettledCalls::room_for(std::size_t size) {
  if (!blocks_.empty()) {
    Block& newest = blocks_.back();
    const std::size_t at = aligned(newest.used);
    if (at + size <= newest.capacity) {
      newest.used = at + size;
      return newest.bytes.get() + at;
    }
  }
  const std::size_t capacity = std::max(kBlockBytes, size);
  Block& fresh = blocks_.emplace_back();
  fresh.bytes = std::make_unique_for_overwrite<char[]>(capacity);
  fresh.capacity = capacity;
  fresh.used = size;
  return fresh.bytes.get();
}

void SettledCalls::drop_oldest(
    const std::function<void(std::optional<std::string_view>)>& dropped) {
  dropped(PackedCall(records_.front()).conversation());
  records_.pop_front();
  // The oldest calls go first, so the blocks empty in order, the front one first.
  if (--blocks_.front().records == 0) blocks_.pop_front();
}

const char* SettledCalls::find_record(std::string_view id) const {
  // The newest first: a call is mostly looked up soon after it settled.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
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

std::size_t SettledCalls::count_in_conversation(std::string_view conversation_id) const {
  return static_cast<std::size_t>(std::count_if(
      records_.begin(), records_.end(),
      [&](const char* record) { return PackedCall(record).conversation() == conversation_id; }));
}

void SettledCalls::collect_conversation(std::string_view conversation_id,
                                        std::vector<ToolInvocation>& out) const {
  for (const char* record : records_) {
    const PackedCall call(record);
    if (call.conversation() == conversation_id) out.push_back(call.unpack());
  }
}

std::size_t SettledCalls::bytes_held() const {
  std::size_t total = 0;
  for (const Block& block : blocks_) total += block.capacity;
  return total;
}

}  // namespace zelk::tools
