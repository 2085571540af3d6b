#pragma once
// Reads a record straight from JSON text, in object form or array form, so that every
// fault carries its place: "missing field `git` at line 1 column 212".
//
//   TextRecord git{"struct GitPrefs", {
//       {"default_branch", [&](TextValue& v) { return v.text(prefs.default_branch); }},
//       {"sign_commits", [&](TextValue& v) { return v.boolean(prefs.sign_commits); }},
//   }};
//   if (auto error = read_record_text(text, git)) ...
//
// Object form: members in the order written; keys match field names byte for byte; a key
// the record does not name is checked for syntax and skipped; a key given twice fails with
// "duplicate field `k`"; when the object ends, the absent fields are settled in field order:
// `on_absent` when the field has one, else "missing field `k`". Array form: the values in
// field order; an array shorter than `min_elements` fails with "invalid length N, expected
// <record> with K elements", the fields past a shorter accepted array take `on_absent`, and
// a longer array fails with "trailing characters". The first fault ends the reading.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_parser.h"

namespace zelk::json {

namespace detail {
class StreamReader;
}

struct TextRecord;

// The value ahead in the text, handed to a field's reader. Each read answers false after
// recording the fault; the reader then answers false too.
class TextValue {
 public:
  explicit TextValue(detail::StreamReader& reader) : r_(reader) {}

  bool text(std::string& out);
  bool boolean(bool& out);
  bool u32(std::uint32_t& out);
  bool u64(std::uint64_t& out);
  bool i32(std::int32_t& out);
  bool f64(double& out);  // any JSON number, integers included
  bool f32(float& out);   // any JSON number a float holds finite
  bool text_list(std::vector<std::string>& out);
  bool opt_text(std::optional<std::string>& out);  // null -> none
  // Null runs `on_null`; any other value goes to `read`.
  bool nullable(const std::function<bool(TextValue&)>& read, const std::function<void()>& on_null);
  bool record(const TextRecord& record);
  // Null (setting `was_null`), or whatever `present` reads.
  bool nullable(const std::function<bool(TextValue&)>& present, bool& was_null);
  // A list whose elements are each read by `element`.
  bool list(const std::function<bool(TextValue&)>& element);
  // An object with keys of the caller's choosing: `member` reads each value in the order
  // written (a key given twice is the caller's to settle).
  bool map(const std::function<bool(std::string key, TextValue&)>& member);
  // One of `variants`, by exact text: its index, else "unknown variant `x`, expected ...".
  bool variant(std::span<const std::string_view> variants, std::size_t& out);

 private:
  detail::StreamReader& r_;
};

struct TextField {
  std::string_view key;
  std::function<bool(TextValue&)> read;
  // What an absent field means; none makes the field required.
  std::function<void()> on_absent = {};
  // A second key for the field; the key and its alias in one object count as one field
  // given twice.
  std::string_view alias = {};
};

// An optional text field: a string, or null and absence for none.
TextField opt_text_field(std::string_view key, std::optional<std::string>& out);

struct TextRecord {
  std::string_view expecting;  // "struct GitPrefs"
  std::vector<TextField> fields;
  // The shortest array form accepted; the default is every field.
  std::size_t min_elements = std::numeric_limits<std::size_t>::max();
};

// Reads the whole text as `record`; only white space may follow it. Nesting deeper than
// `options.max_depth` (inside skipped members) fails with "recursion limit exceeded".
std::optional<TextError> read_record_text(std::string_view text, const TextRecord& record,
                                          const ParseOptions& options = {});
// The same for a value that `read` takes whole (a list of records, say).
std::optional<TextError> read_value_text(std::string_view text,
                                         const std::function<bool(TextValue&)>& read,
                                         const ParseOptions& options = {});

}  // namespace zelk::json
