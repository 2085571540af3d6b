#pragma once
// The settled calls a tool runner keeps (denied, completed, failed, timed out, cancelled): the
// newest `limit` of them, whole. A settled call never changes again, so each is kept packed,
// its texts one after another in a single record, and the records lie in large blocks in the
// order the calls settled. The oldest call is always the next to go, so a block is freed as
// soon as the last call in it goes. Made one by one during a burst of tool calls, the calls
// would otherwise lie scattered over the pages the burst's passing data used, and keep each
// of those pages in memory once that data is gone.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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
  std::size_t bytes_held() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t records = 0;  // of the kept calls, how many lie here
  };

  // Room for `size` bytes at the end of the newest block, or in a new one.
  char* room_for(std::size_t size);
  void drop_oldest(const std::function<void(std::optional<std::string_view>)>& dropped);
  const char* find_record(std::string_view id) const;

  std::size_t limit_;
  // Oldest first, as the records in them: the oldest record always lies in the front block.
  std::deque<Block> blocks_;
  std::deque<const char*> records_;  // oldest first
};

}  // namespace zelk::tools
