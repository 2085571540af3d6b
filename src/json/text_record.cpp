/*
 * Reads JSON text straight into the caller's variables, without building a value tree for the
 * whole record. TextValue::record picks object or array form by the opening byte, and each field's
 * reader gets a TextValue over the same StreamReader, so nested records, lists and maps share one
 * cursor and one depth count. A false answer travels up to read_record_text or read_value_text,
 * which takes the fault out of the reader. Variables are filled as the reading goes, so after a
 * fault some may already hold new values.
 */
#include "json/text_record.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "json/stream_reader.h"
#include "json/value_errors.h"

namespace zelk::json {
namespace {

using detail::kEnd;
using detail::StreamReader;
using Seq = StreamReader::Seq;

constexpr std::string_view kEofValue = "EOF while parsing a value";

// A value that must be a scalar, read whole so that a type fault sits after it; an array or
// an object is refused at its opening bracket.
bool read_scalar(StreamReader& r, nlohmann::json& found, std::string_view expected) {
  const int c = r.skip_whitespace();
  if (c == kEnd) return r.fail_peeked(std::string(kEofValue));
  if (c == '[' || c == '{') return r.fail_invalid_type(expected);
  return r.parse_value(found);
}

// Walks the members of the object whose '{' is next: `member` gets each key with the cursor
// before its colon and reads the colon and the value. The closing '}' is left to the caller.
bool for_each_member(StreamReader& r, const std::function<bool(std::string& key)>& member) {
  if (!r.enter()) return false;
  r.eat();
  // One buffer for every key: most keys of a record are too long to be kept in place.
  std::string key;
  for (bool first = true;; first = false) {
    int c = r.skip_whitespace();
    if (c == '}') break;
    if (c == kEnd) return r.fail_peeked("EOF while parsing an object");
    if (!first) {
      if (c != ',') return r.fail_peeked("expected `,` or `}`");
      r.eat();
      c = r.skip_whitespace();
      if (c == '}') return r.fail_peeked("trailing comma");
      if (c == kEnd) return r.fail_peeked(std::string(kEofValue));
    }
    if (c != '"') return r.fail_peeked("key must be a string");
    r.eat();
    // TextValue::map moves the key out of this buffer, which leaves its content unspecified, so it
    // is emptied before each use.
    key.clear();
    if (!r.parse_string(key)) return false;
    if (!member(key)) return false;
  }
  // The depth drops here although the '}' is still unread: read_object may yet fail on a missing
  // field and needs the bracket ahead for fail_after_close.
  r.leave();
  return true;
}

bool read_object(StreamReader& r, const TextRecord& record) {
  std::vector<bool> seen(record.fields.size(), false);
  const auto named = [](const TextField& f, std::string_view key) {
    return f.key == key || (!f.alias.empty() && f.alias == key);
  };
  // Members mostly come in the record's own order, as its writer puts them: the field after
  // the last one read is tried before the others.
  std::size_t expected = 0;
  const bool read = for_each_member(r, [&](const std::string& key) {
    auto field = record.fields.end();
    if (expected < record.fields.size() && named(record.fields[expected], key)) {
      field = record.fields.begin() + static_cast<std::ptrdiff_t>(expected);
    } else {
      field = std::find_if(record.fields.begin(), record.fields.end(),
                           [&](const TextField& f) { return named(f, key); });
    }
    const auto index = static_cast<std::size_t>(std::distance(record.fields.begin(), field));
    const bool known = field != record.fields.end();
    // With fields a, b, c and members b, c, a: b is found by search and sets this to 2, c matches
    // directly and sets it to 3, which is past the end, so a is searched for. An unknown key
    // leaves the guess alone.
    if (known) expected = index + 1;
    // Tested before the colon and the value are read, so a field's reader does not run twice for
    // one object. Repeats of a key the record does not name are not tracked here.
    if (known && seen[index]) return r.fail_after_close('}', duplicate_field(key));
    if (!r.object_colon()) return false;
    if (!known) return r.skip_value();
    TextValue value(r);
    if (!field->read(value)) return false;
    seen[index] = true;
    return true;
  });
  if (!read) return false;
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (seen[i]) continue;
    const TextField& field = record.fields[i];
    if (!field.on_absent) return r.fail_after_close('}', missing_field(field.key));
    // Fields ahead of a missing required one have already run their `on_absent` by the time the
    // fault is found; read_array checks them all first.
    field.on_absent();
  }
  r.eat();
  return true;
}

bool read_array(StreamReader& r, const TextRecord& record) {
  if (!r.enter()) return false;
  r.eat();
  const std::size_t count = record.fields.size();
  // The default `min_elements` is the largest size_t, so this clamp turns it into the field count.
  const std::size_t shortest = std::min(record.min_elements, count);
  for (std::size_t i = 0; i < count; ++i) {
    const Seq next = r.next_element(i == 0);
    if (next == Seq::Fault) return false;
    if (next == Seq::End) {
      // With 4 fields and `min_elements` 2, an array of one element stops at i = 1 and fails; an
      // array of three passes if the fourth field has `on_absent`. The check also keeps the loop
      // below from calling an empty std::function.
      const bool settled =
          i >= shortest && std::all_of(record.fields.begin() + i, record.fields.end(),
                                       [](const TextField& f) { return bool(f.on_absent); });
      if (!settled) {
        return r.fail_after_close(']', invalid_length(i, element_count(record.expecting, count)));
      }
      for (std::size_t j = i; j < count; ++j) record.fields[j].on_absent();
      r.leave();
      r.eat();
      return true;
    }
    TextValue value(r);
    if (!record.fields[i].read(value)) return false;
  }
  // Every field has its value, so nothing but the closing bracket may follow. A record without
  // fields comes here directly, which is how `[]` fits it.
  r.leave();
  return r.end_seq();
}

}  // namespace

// Both functions hold a reference to `out`, and the field holds a view of `key`, so both must
// outlive the field.
TextField opt_text_field(std::string_view key, std::optional<std::string>& out) {
  return {key, [&out](TextValue& v) { return v.opt_text(out); }, [&out] { out.reset(); }};
}

bool TextValue::text(std::string& out) {
  // The value replaces what `out` held: a default or an earlier duplicate key.
  std::string value;
  if (!r_.read_string(value, "a string")) return false;
  out = std::move(value);
  return true;
}

bool TextValue::boolean(bool& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "a boolean")) return false;
  if (!found.is_boolean()) return r_.fail_consumed(invalid_type(found, "a boolean"));
  out = found.get<bool>();
  return true;
}

bool TextValue::u32(std::uint32_t& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "u32")) return false;
  if (found.is_number_unsigned()) {
    const auto value = found.get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return r_.fail_consumed(invalid_value(found, "u32"));
    }
    out = static_cast<std::uint32_t>(value);
    return true;
  }
  // is_number_integer is true for signed and unsigned alike; the unsigned ones have returned
  // above, so this catches the signed ones. Values held as floats get the type fault instead, even
  // without a fraction.
  if (found.is_number_integer()) return r_.fail_consumed(invalid_value(found, "u32"));
  return r_.fail_consumed(invalid_type(found, "u32"));
}

bool TextValue::u64(std::uint64_t& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "u64")) return false;
  if (found.is_number_unsigned()) {
    out = found.get<std::uint64_t>();
    return true;
  }
  if (found.is_number_integer()) return r_.fail_consumed(invalid_value(found, "u64"));
  return r_.fail_consumed(invalid_type(found, "u64"));
}

bool TextValue::i32(std::int32_t& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "i32")) return false;
  if (found.is_number_integer()) {
    // Unsigned values are compared as uint64_t: 18446744073709551615 fetched as int64_t would wrap
    // to -1 and pass the range test. Once `fits` holds, the int64_t fetch below is exact for both
    // kinds.
    const bool fits =
        found.is_number_unsigned()
            ? found.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
            : found.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                  found.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) return r_.fail_consumed(invalid_value(found, "i32"));
    out = static_cast<std::int32_t>(found.get<std::int64_t>());
    return true;
  }
  return r_.fail_consumed(invalid_type(found, "i32"));
}

bool TextValue::f64(double& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "f64")) return false;
  if (!found.is_number()) return r_.fail_consumed(invalid_type(found, "f64"));
  // Integers are converted too and may be rounded past 2^53: 9007199254740993 becomes
  // 9007199254740992.
  out = found.get<double>();
  return true;
}

bool TextValue::f32(float& out) {
  nlohmann::json found;
  if (!read_scalar(r_, found, "f32")) return false;
  if (!found.is_number()) return r_.fail_consumed(invalid_type(found, "f32"));
  const auto value = static_cast<float>(found.get<double>());
  // Past the float range the value would be written back as null, which no reader takes.
  if (!std::isfinite(value)) return r_.fail_consumed(invalid_value(found, "f32"));
  out = value;
  return true;
}

bool TextValue::text_list(std::vector<std::string>& out) {
  const int c = r_.skip_whitespace();
  if (c == kEnd) return r_.fail_peeked(std::string(kEofValue));
  if (c != '[') return r_.fail_invalid_type("a sequence");
  if (!r_.enter()) return false;
  r_.eat();
  // Items are gathered aside and moved out after the ']', so a fault in a later item leaves `out`
  // as it was.
  std::vector<std::string> items;
  for (bool first = true;; first = false) {
    const Seq next = r_.next_element(first);
    if (next == Seq::Fault) return false;
    if (next == Seq::End) break;
    std::string item;
    if (!r_.read_string(item, "a string")) return false;
    items.push_back(std::move(item));
  }
  r_.leave();
  r_.eat();
  out = std::move(items);
  return true;
}

bool TextValue::opt_text(std::optional<std::string>& out) {
  // In JSON only null starts with 'n', so one byte decides. A cut-off word such as `nul` goes to
  // parse_value and fails there as bad syntax, not as a wrong type.
  if (r_.skip_whitespace() == 'n') {
    nlohmann::json null_value;
    if (!r_.parse_value(null_value)) return false;
    out.reset();
    return true;
  }
  std::string value;
  if (!r_.read_string(value, "a string")) return false;
  out = std::move(value);
  return true;
}

bool TextValue::nullable(const std::function<bool(TextValue&)>& read,
                         const std::function<void()>& on_null) {
  if (r_.skip_whitespace() == 'n') {
    nlohmann::json null_value;
    if (!r_.parse_value(null_value)) return false;
    on_null();
    return true;
  }
  // Only white space has been consumed, so `read` gets the whole value. Text that has ended also
  // comes here, for `read` to report.
  return read(*this);
}

bool TextValue::nullable(const std::function<bool(TextValue&)>& present, bool& was_null) {
  was_null = false;
  return nullable(present, [&] { was_null = true; });
}

// Elements go to the callback as they are read, so those ahead of a fault have already been handed
// over, unlike in text_list. The callback must consume exactly one value, or the next separator is
// looked for in the wrong place.
bool TextValue::list(const std::function<bool(TextValue&)>& element) {
  const int c = r_.skip_whitespace();
  if (c == kEnd) return r_.fail_peeked(std::string(kEofValue));
  if (c != '[') return r_.fail_invalid_type("a sequence");
  if (!r_.enter()) return false;
  r_.eat();
  for (bool first = true;; first = false) {
    const Seq next = r_.next_element(first);
    if (next == Seq::Fault) return false;
    if (next == Seq::End) break;
    TextValue value(r_);
    if (!element(value)) return false;
  }
  r_.leave();
  r_.eat();
  return true;
}

bool TextValue::map(const std::function<bool(std::string key, TextValue&)>& member) {
  const int c = r_.skip_whitespace();
  if (c == kEnd) return r_.fail_peeked(std::string(kEofValue));
  if (c != '{') return r_.fail_invalid_type("a map");
  const bool read = for_each_member(r_, [&](std::string& key) {
    if (!r_.object_colon()) return false;
    TextValue value(r_);
    return member(std::move(key), value);
  });
  if (!read) return false;
  r_.eat();
  return true;
}

// Answers the index of the first match, so callers depend on the order of `variants`. On a fault
// `out` keeps its old value.
bool TextValue::variant(std::span<const std::string_view> variants, std::size_t& out) {
  std::string name;
  if (!r_.read_string(name, "variant identifier")) return false;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) {
      out = i;
      return true;
    }
  }
  return r_.fail_consumed(unknown_variant(name, variants));
}

bool TextValue::record(const TextRecord& record) {
  switch (r_.skip_whitespace()) {
    case kEnd:
      return r_.fail_peeked(std::string(kEofValue));
    case '{':
      return read_object(r_, record);
    case '[':
      return read_array(r_, record);
    default:
      return r_.fail_invalid_type(record.expecting);
  }
}

std::optional<TextError> read_record_text(std::string_view text, const TextRecord& record,
                                          const ParseOptions& options) {
  StreamReader reader(text, options.max_depth);
  TextValue value(reader);
  if (!value.record(record) || !reader.end_of_text()) return reader.take_error();
  return std::nullopt;
}

// `read` may answer false only after a fault was recorded through the reader, because take_error
// dereferences the stored error without a check. The same holds for the field readers of a record.
std::optional<TextError> read_value_text(std::string_view text,
                                         const std::function<bool(TextValue&)>& read,
                                         const ParseOptions& options) {
  StreamReader reader(text, options.max_depth);
  TextValue value(reader);
  if (!read(value) || !reader.end_of_text()) return reader.take_error();
  return std::nullopt;
}

}  // namespace zelk::json
