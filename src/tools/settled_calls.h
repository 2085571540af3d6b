#pragma once
// The settled calls a tool runner keeps (denied, completed, failed, timed out, cancelled): the
// newest `limit` of them, each whole but for its arguments, kept as kept_arguments_text gives
// them. A settled call never changes again, so each is kept packed.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/packed_records.h"
#include "tools/records.h"

namespace zelk::tools {

class SettledCalls {
 public:
  explicit SettledCalls(std::size_t limit) : limit_(limit) {}

  // Keeps `call` as the newest. Past the limit the oldest goes, and `dropped` is told its
  // conversation id (none for a call outside a conversation).
  void keep(const ToolInvocation& call,
            const std::function<void(std::optional<std::string_view>)>& dropped);

  std::optional<ToolInvocation> find(std::string_view id) const;
  std::optional<InvocationStatus> status_of(std::string_view id) const;
  std::size_t count_in_conversation(std::string_view conversation_id) const;
  // Appends the conversation's kept calls, in the order they settled.
  void collect_conversation(std::string_view conversation_id,
                            std::vector<ToolInvocation>& out) const;

  std::size_t size() const { return records_.size(); }
  // The bytes of the blocks held: the kept records and the room left in their blocks.
  std::size_t bytes_held() const { return records_.bytes_held(); }

 private:
  const char* find_record(std::string_view id) const;

  std::size_t limit_;
  PackedRecords records_;
};

}  // namespace zelk::tools
