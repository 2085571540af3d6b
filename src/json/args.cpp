/*
 * Typed reads from a request's argument object. The multi-key readers walk their candidate keys in
 * order and look each one up without throwing; all but the raw-value reader then pass the member
 * to a small converter, and the first value it accepts wins. The integer converters deal with
 * nlohmann's separate signed and unsigned kinds and turn away values that would not fit instead of
 * wrapping them. No state is kept between calls.
 */
#include "json/args.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::json {

// The pointer leads into `object` itself, so it must not outlive that tree or a change to the
// member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

namespace {

// The first member under `keys` that `read` accepts.
template <typename T, typename Read>
std::optional<T> first_readable(const nlohmann::json& args, Keys keys, Read read) {
  for (const std::string_view key : keys) {
    if (const nlohmann::json* value = member(args, key)) {
      // A rejected value does not end the search: reading an integer from {"a_b": "x", "aB": 5}
      // under a_b, then aB gives 5.
      if (std::optional<T> found = read(*value)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> value_as_i64(const nlohmann::json& value) {
  // The unsigned test has to come first: is_number_integer also holds for unsigned values, and
  // reading 9223372036854775808 as signed would wrap it to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> value_as_u64(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A tree built from C++ ints can hold 5 as a signed number, so the sign of the value decides
  // here, not its stored kind.
  if (value->is_number_integer()) {
    const auto i = value->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string> arg_string_any(const nlohmann::json& args, Keys keys) {
  return first_readable<std::string>(args, keys, [](const nlohmann::json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
  });
}

std::optional<bool> arg_opt_bool_any(const nlohmann::json& args, Keys keys) {
  return first_readable<bool>(args, keys, [](const nlohmann::json& v) {
    return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
  });
}

bool arg_bool_any(const nlohmann::json& args, Keys keys, bool fallback) {
  return arg_opt_bool_any(args, keys).value_or(fallback);
}

std::optional<std::uint16_t> arg_port_any(const nlohmann::json& args, Keys keys) {
  const std::optional<std::uint64_t> port = arg_u64_any(args, keys);
  // The range is checked after the search, so 70000 under the first key gives none even when the
  // second key holds 80.
  if (!port || *port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint64_t> arg_u64_any(const nlohmann::json& args, Keys keys) {
  return first_readable<std::uint64_t>(args, keys,
                                       [](const nlohmann::json& v) { return value_as_u64(&v); });
}

std::optional<std::int64_t> arg_i64_any(const nlohmann::json& args, Keys keys) {
  return first_readable<std::int64_t>(args, keys, value_as_i64);
}

std::optional<double> arg_f64_any(const nlohmann::json& args, Keys keys) {
  return first_readable<double>(args, keys, [](const nlohmann::json& v) {
    return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
  });
}

const nlohmann::json* arg_value_any(const nlohmann::json& args, Keys keys) {
  for (const std::string_view key : keys) {
    const nlohmann::json* value = member(args, key);
    // Skipping null lets a later alias answer.
    if (value != nullptr && !value->is_null()) return value;
  }
  return nullptr;
}

std::optional<std::int64_t> offset_or_arg(std::optional<std::int64_t> given,
                                          const nlohmann::json& args) {
  if (given) return given;
  const nlohmann::json* offset = member(args, "offset");
  return offset == nullptr ? std::nullopt : value_as_i64(*offset);
}

std::optional<nlohmann::json> parse_optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> string_or_default_clone(std::optional<std::string> value,
                                                   std::string_view fallback) {
  // A given empty string is kept as it is. Only the fallback is tested for blankness, and it is
  // returned untrimmed.
  if (value) return value;
  if (text::trim_whitespace(fallback).empty()) return std::nullopt;
  return std::string(fallback);
}

}  // namespace zelk::json
