#pragma once
// Compact JSON text written straight from the data, for answers too large to build as a
// value tree first (a tree of a hundred thousand rows spends most of its time in the
// allocator). The text is byte for byte what dump_compact writes for the same tree: the
// same escaping, invalid UTF-8 replaced the same way, the same numbers. A tree's objects
// keep their members in byte order of the keys, so a caller writes the keys of an object
// in that order.
#include <concepts>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelk::json {

// Appends `text` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text);

class CompactWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit CompactWriter(std::string& out) : out_(out) {}

  CompactWriter& begin_object();
  CompactWriter& end_object();
  CompactWriter& begin_array();
  CompactWriter& end_array();
  // The next member's name; its value follows.
  CompactWriter& key(std::string_view name);

  CompactWriter& string(std::string_view text);
  CompactWriter& boolean(bool value);
  CompactWriter& null();
  template <std::integral Int>
  requires(!std::same_as<Int, bool>) CompactWriter& number(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      return signed_number(value);
    } else {
      return unsigned_number(value);
    }
  }
  // A value held as a tree (a small part of a large answer, a floating-point number).
  CompactWriter& value(const nlohmann::json& value);

 private:
  CompactWriter& signed_number(std::int64_t value);
  CompactWriter& unsigned_number(std::uint64_t value);
  // The comma before a value or member that is not the first of its container.
  void separate();

  std::string& out_;
  std::vector<bool> later_;  // per open container: a value was written in it
  bool after_key_ = false;
};

}  // namespace zelk::json
