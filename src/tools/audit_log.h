#pragma once
// The tool runner's audit log: the newest `limit` entries, oldest first. An entry never
// changes once written, so each is kept packed (see packed_records.h).
#include <cstddef>
#include <vector>

#include "tools/packed_records.h"
#include "tools/records.h"

namespace zelk::tools {

class AuditLog {
 public:
  explicit AuditLog(std::size_t limit) : limit_(limit) {}

  // Keeps `entry` as the newest; past the limit the oldest goes.
  void add(const ToolInvocationAudit& entry);
  // The newest `count` entries (all when fewer are kept), oldest first.
  std::vector<ToolInvocationAudit> newest(std::size_t count) const;

  std::size_t size() const { return records_.size(); }

 private:
  std::size_t limit_;
  PackedRecords records_;
};

}  // namespace zelk::tools
