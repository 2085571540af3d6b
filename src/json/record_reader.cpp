/*
 * Fills a C++ record from one parsed JSON value, collecting errors instead of stopping at the
 * first. The typed methods wrap a single-value reader with into or into_optional and hand it to
 * present, which finds the element by key in an object or by position in an array. Three members
 * hold the faults: wrong overall form, lowest-ranked value error, first missing field. finish
 * picks one by fixed precedence, so call it after the last field and use the outputs only if it
 * answers nullopt.
 */
#include "json/record_reader.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "json/value_errors.h"

namespace zelk::json {
namespace {

// A JSON integer within [0, max]: negative or too large is an invalid value, anything
// that is not an integer (2.5 and 120.0 included) an invalid type.
template <typename T>
std::optional<std::string> read_unsigned(const Json& v, T& out, std::string_view expected) {
  // The limit is held in 64 bits so that the comparison comes before the narrowing cast. For a u16
  // it is 65535: 70000 is refused, not wrapped to 4464.
  constexpr std::uint64_t kMax = std::numeric_limits<T>::max();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > kMax) return invalid_value(v, expected);
    out = static_cast<T>(u);
    return std::nullopt;
  }
  // Unsigned numbers also pass this test but have returned above, so only signed storage gets
  // here. The sign is checked before the cast because -1 would turn into the largest 64-bit value.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > kMax) return invalid_value(v, expected);
    out = static_cast<T>(i);
    return std::nullopt;
  }
  return invalid_type(v, expected);
}

// Binds a reader to its target so that present need not know the type. The closure holds a
// reference to out and must not outlive it.
template <typename T>
std::function<std::optional<std::string>(const Json&)> into(
    std::optional<std::string> (*read)(const Json&, T&), T& out) {
  return [read, &out](const Json& v) { return read(v, out); };
}

// Reads into a local first, so a failed read leaves out as it was.
template <typename T>
std::function<std::optional<std::string>(const Json&)> into_optional(
    std::optional<std::string> (*read)(const Json&, T&), std::optional<T>& out) {
  return [read, &out](const Json& v) {
    T value{};
    auto error = read(v, value);
    if (!error) out = std::move(value);
    return error;
  };
}

// Collects into a local vector: with ["a", 5] the first element is stored, the second fails, and
// out keeps its old content.
std::optional<std::string> read_text_list(const Json& v, std::vector<std::string>& out) {
  std::vector<std::string> items;
  auto error = read_list(v, [&](const Json& element) {
    std::string item;
    auto element_error = read_text(element, item);
    if (!element_error) items.push_back(std::move(item));
    return element_error;
  });
  if (!error) out = std::move(items);
  return error;
}

std::optional<std::string> read_text_map(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, std::string> items;
  for (const auto& [key, value] : v.items()) {
    std::string text;
    if (auto error = read_text(value, text)) return error;
    items.emplace(key, std::move(text));
  }
  out = std::move(items);
  return std::nullopt;
}

}  // namespace

// The JSON value is kept by reference and the field names as views, so what they refer to must
// outlive the reader. A form error set here makes every later field read answer false.
RecordReader::RecordReader(const Json& value, std::string expecting,
                           std::vector<std::string_view> fields)
    : value_(value), expecting_(std::move(expecting)), fields_(std::move(fields)) {
  if (!value_.is_object() && !value_.is_array()) form_error_ = invalid_type(value_, expecting_);
}

// The lowest rank wins, whatever order the fields are read in; at equal rank the earlier report
// stays. An error at rank 0 replaces one already stored at rank 2.
void RecordReader::record_value_error(std::size_t rank, std::string message) {
  if (!value_error_ || rank < value_error_->first) value_error_.emplace(rank, std::move(message));
}

bool RecordReader::present(std::string_view key, Absent absent, const ValueReader& read) {
  if (form_error_) return false;
  const bool optional = absent == Absent::none || absent == Absent::none_unless_short;

  const Json* found = nullptr;
  std::size_t rank = 0;
  if (value_.is_object()) {
    const auto it = value_.find(key);
    if (it == value_.end()) {
      if (absent == Absent::required && !missing_error_) missing_error_ = missing_field(key);
      return false;
    }
    found = &*it;
    rank = static_cast<std::size_t>(std::distance(value_.begin(), it));
  } else {
    // In array form the key only serves to find its index in the constructor's list, so it must be
    // one of those names. For {"id", "role", "content"}, content is element 2.
    const auto field = std::find(fields_.begin(), fields_.end(), key);
    rank = static_cast<std::size_t>(std::distance(fields_.begin(), field));
    if (rank >= value_.size()) {
      // The array stops before this field's element.
      if (absent == Absent::required || absent == Absent::none_unless_short) {
        record_value_error(rank, invalid_length(rank, element_count(expecting_, fields_.size())));
      }
      return false;
    }
    found = &value_[rank];
  }
  // Null counts as absent only for the optional kinds. A required or defaulted field passes it to
  // read, and the plain readers refuse it as an invalid type.
  if (optional && found->is_null()) return false;
  if (auto error = read(*found)) {
    record_value_error(rank, std::move(*error));
    return false;
  }
  return true;
}

// The order of the checks is the precedence: a value error beats a missing key even if the missing
// key was met first. The surplus test comes last, so four elements for three fields are reported
// only when no field failed.
std::optional<std::string> RecordReader::finish() {
  if (form_error_) return form_error_;
  if (value_error_) return value_error_->second;
  if (missing_error_) return missing_error_;
  if (value_.is_array() && value_.size() > fields_.size()) {
    return invalid_length(value_.size(), "fewer elements in array");
  }
  return std::nullopt;
}

// Required fields.
void RecordReader::text(std::string_view key, std::string& out) {
  // On an error out keeps its former content and nothing is returned, so the caller learns of it
  // from finish alone.
  present(key, Absent::required, into(read_text, out));
}
void RecordReader::boolean(std::string_view key, bool& out) {
  present(key, Absent::required, into(read_bool, out));
}
void RecordReader::u16(std::string_view key, std::uint16_t& out) {
  present(key, Absent::required, into(read_u16, out));
}
void RecordReader::u32(std::string_view key, std::uint32_t& out) {
  present(key, Absent::required, into(read_u32, out));
}
void RecordReader::u64(std::string_view key, std::uint64_t& out) {
  present(key, Absent::required, into(read_u64, out));
}
void RecordReader::i64(std::string_view key, std::int64_t& out) {
  present(key, Absent::required, into(read_i64, out));
}
void RecordReader::f64(std::string_view key, double& out) {
  present(key, Absent::required, into(read_f64, out));
}
void RecordReader::text_list(std::string_view key, std::vector<std::string>& out) {
  present(key, Absent::required, into(read_text_list, out));
}
void RecordReader::text_map(std::string_view key, std::map<std::string, std::string>& out) {
  present(key, Absent::required, into(read_text_map, out));
}
void RecordReader::custom(std::string_view key, const ValueReader& read) {
  present(key, Absent::required, read);
}

// Fields with a default.
void RecordReader::text(std::string_view key, std::string& out, std::string_view fallback) {
  // present answers false for a bad value too, so out then holds the fallback while finish still
  // reports the error. Null is a bad value here, not an absent one.
  if (!present(key, Absent::fallback, into(read_text, out))) out = std::string(fallback);
}
void RecordReader::boolean(std::string_view key, bool& out, bool fallback) {
  if (!present(key, Absent::fallback, into(read_bool, out))) out = fallback;
}
void RecordReader::u16(std::string_view key, std::uint16_t& out, std::uint16_t fallback) {
  if (!present(key, Absent::fallback, into(read_u16, out))) out = fallback;
}
void RecordReader::u32(std::string_view key, std::uint32_t& out, std::uint32_t fallback) {
  if (!present(key, Absent::fallback, into(read_u32, out))) out = fallback;
}
void RecordReader::u64(std::string_view key, std::uint64_t& out, std::uint64_t fallback) {
  if (!present(key, Absent::fallback, into(read_u64, out))) out = fallback;
}
void RecordReader::i64(std::string_view key, std::int64_t& out, std::int64_t fallback) {
  if (!present(key, Absent::fallback, into(read_i64, out))) out = fallback;
}
void RecordReader::f64(std::string_view key, double& out, double fallback) {
  if (!present(key, Absent::fallback, into(read_f64, out))) out = fallback;
}
void RecordReader::text_list(std::string_view key, std::vector<std::string>& out,
                             std::vector<std::string> fallback) {
  if (!present(key, Absent::fallback, into(read_text_list, out))) out = std::move(fallback);
}
void RecordReader::text_map(std::string_view key, std::map<std::string, std::string>& out,
                            std::map<std::string, std::string> fallback) {
  if (!present(key, Absent::fallback, into(read_text_map, out))) out = std::move(fallback);
}
void RecordReader::custom(std::string_view key, const ValueReader& read,
                          const std::function<void()>& on_absent) {
  // Tells a failed read from an absent field, since on_absent must not run after a failure. It
  // does run when the record has the wrong form, because read is never called then.
  bool failed = false;
  const bool read_it = present(key, Absent::fallback, [&](const Json& v) {
    auto error = read(v);
    failed = error.has_value();
    return error;
  });
  if (!read_it && !failed) on_absent();
}

// Optional fields.
#define ZELK_OPTIONAL_FIELD(name, reader, type)                                               \
  void RecordReader::name(std::string_view key, std::optional<type>& out, IfShort if_short) { \
    out.reset();                                                                              \
    present(key, if_short == IfShort::none ? Absent::none : Absent::none_unless_short,        \
            into_optional<type>(reader, out));                                                \
  }

// Each expansion clears out first, so an absent, null or faulty value leaves nullopt. With fields
// {"id", "note"} and a one-element array, reading note records a length error by default and none
// under IfShort::none.
ZELK_OPTIONAL_FIELD(opt_text, read_text, std::string)
ZELK_OPTIONAL_FIELD(opt_boolean, read_bool, bool)
ZELK_OPTIONAL_FIELD(opt_u16, read_u16, std::uint16_t)
ZELK_OPTIONAL_FIELD(opt_u32, read_u32, std::uint32_t)
ZELK_OPTIONAL_FIELD(opt_u64, read_u64, std::uint64_t)
ZELK_OPTIONAL_FIELD(opt_i64, read_i64, std::int64_t)
ZELK_OPTIONAL_FIELD(opt_f64, read_f64, double)
ZELK_OPTIONAL_FIELD(opt_text_list, read_text_list, std::vector<std::string>)
#undef ZELK_OPTIONAL_FIELD

void RecordReader::opt_custom(std::string_view key, const ValueReader& read,
                              const std::function<void()>& on_absent, IfShort if_short) {
  // Set only when read runs, which present skips for null, so null reaches on_absent. So does a
  // too short array, even after its length error was recorded.
  bool failed = false;
  const bool read_it =
      present(key, if_short == IfShort::none ? Absent::none : Absent::none_unless_short,
              [&](const Json& v) {
                auto error = read(v);
                failed = error.has_value();
                return error;
              });
  if (!read_it && !failed) on_absent();
}

// Single values.
std::optional<std::string> read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_u16(const Json& v, std::uint16_t& out) {
  return read_unsigned(v, out, "u16");
}

std::optional<std::string> read_u32(const Json& v, std::uint32_t& out) {
  return read_unsigned(v, out, "u32");
}

std::optional<std::string> read_u64(const Json& v, std::uint64_t& out) {
  return read_unsigned(v, out, "u64");
}

std::optional<std::string> read_i64(const Json& v, std::int64_t& out) {
  // Unsigned storage is tested first because is_number_integer is true for it as well, and a
  // direct get would wrap 9223372036854775808 to a negative number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(v, "i64");
    }
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  return invalid_type(v, "i64");
}

std::optional<std::string> read_f64(const Json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

// Stops at the first failing element. Those before it have already reached the callback, so one
// that stores directly leaves partial results. An empty array succeeds without a call.
std::optional<std::string> read_list(
    const Json& v, const std::function<std::optional<std::string>(const Json&)>& element) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const Json& item : v) {
    if (auto error = element(item)) return error;
  }
  return std::nullopt;
}

// "user" and {"user": null} give the same index. The name is looked up before the payload is
// checked, so an unlisted name with payload 1 reports the unknown variant. out is set only on
// success.
std::optional<std::string> read_variant(const Json& v, std::span<const std::string_view> variants,
                                        std::size_t& out) {
  const std::string* name = nullptr;
  const Json* payload = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return invalid_value(v, "map with a single key");
    name = &v.begin().key();
    payload = &v.begin().value();
  } else {
    return invalid_type(v, "string or map");
  }
  const auto it = std::find(variants.begin(), variants.end(), *name);
  if (it == variants.end()) return unknown_variant(*name, variants);
  if (payload != nullptr && !payload->is_null()) return invalid_type(*payload, "unit");
  out = static_cast<std::size_t>(std::distance(variants.begin(), it));
  return std::nullopt;
}

}  // namespace zelk::json
