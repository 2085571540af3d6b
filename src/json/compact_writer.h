#pragma once
// Compact JSON text written straight from the data, for answers too large to build as a
// value tree first (a tree of a hundred thousand rows spends most of its time in the
// allocator). The text is byte for byte what dump_compact writes for the same tree: the
// same escaping, invalid UTF-8 replaced the same way, the same numbers. A tree's objects
// keep their members in byte order of the keys, so a caller writes the keys of an object
// in that order.
#include <concepts>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelk::json {

// Where the text goes: a string, or the bytes a rendered answer carries
// (protocol/rendered_answer.h), which then reach the output line without a copy.
template <typename Buffer>
concept TextBuffer =
    std::same_as<Buffer, std::string> || std::same_as<Buffer, std::vector<std::uint8_t>>;

// Appends `text` as a JSON string, quotes included.
template <TextBuffer Buffer>
void append_string(Buffer& out, std::string_view text);

// Appends what dump_compact writes for `value`, without its intermediate string.
template <TextBuffer Buffer>
void append_compact(Buffer& out, const nlohmann::json& value);

// A little more than the size of `value`'s compact text, unless it holds many escapes, so a
// large text is given its room once rather than copied as it grows.
std::size_t compact_size_estimate(const nlohmann::json& value);

template <TextBuffer Buffer>
class BasicCompactWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit BasicCompactWriter(Buffer& out) : out_(out) {}

  BasicCompactWriter& begin_object();
  BasicCompactWriter& end_object();
  BasicCompactWriter& begin_array();
  BasicCompactWriter& end_array();
  // The next member's name; its value follows.
  BasicCompactWriter& key(std::string_view name);

  BasicCompactWriter& string(std::string_view text);
  // The text, or null when there is none.
  BasicCompactWriter& string_or_null(const std::optional<std::string>& text);
  // An array of texts.
  BasicCompactWriter& strings(std::span<const std::string> texts);
  BasicCompactWriter& boolean(bool value);
  BasicCompactWriter& null();
  template <std::integral Int>
  requires(!std::same_as<Int, bool>) BasicCompactWriter& number(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      return signed_number(value);
    } else {
      return unsigned_number(value);
    }
  }
  // A value held as a tree: a part of a large answer, a floating-point number.
  BasicCompactWriter& value(const nlohmann::json& value);

 private:
  BasicCompactWriter& signed_number(std::int64_t value);
  BasicCompactWriter& unsigned_number(std::uint64_t value);
  // The comma before a value or member that is not the first of its container.
  void separate();

  Buffer& out_;
  std::vector<bool> later_;  // per open container: a value was written in it
  bool after_key_ = false;
};

using CompactWriter = BasicCompactWriter<std::string>;
using ByteCompactWriter = BasicCompactWriter<std::vector<std::uint8_t>>;

// An array of records, each written by `write`.
template <typename Record>
void write_array(CompactWriter& w, const std::vector<Record>& records,
                 void (*write)(CompactWriter&, const Record&)) {
  w.begin_array();
  for (const Record& record : records) write(w, record);
  w.end_array();
}

// Compact text read back as a tree.
nlohmann::json tree_of_compact_text(std::string_view text);

// What `write` writes, read back as a tree.
nlohmann::json written_tree_of(const std::function<void(CompactWriter&)>& write);

// What `write` writes for `record`, as a tree: for the callers that answer with a record
// whose stored form is written straight as text. (The tree's type is complete only where
// it is used, hence the call through a function defined apart.)
template <typename Record>
auto written_tree(const Record& record, void (*write)(CompactWriter&, const Record&)) {
  return written_tree_of([&](CompactWriter& w) { write(w, record); });
}

}  // namespace zelk::json
