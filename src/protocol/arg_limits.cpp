/*
 * Refuses overlong identifying arguments, choosing them by key name and measuring them in bytes,
 * not characters. Every refusal is built in one place, so the wording is the same for a single
 * text and for a whole argument object.
 */
#include "protocol/arg_limits.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>

namespace zelk::protocol {
namespace {

bool too_long(const nlohmann::json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() > kIdentifyingArgByteLimit;
}

Error too_long_error(std::string_view key) {
  return Error::invalid_argument(std::string(key) + " exceeds " +
                                 std::to_string(kIdentifyingArgByteLimit) + " byte limit");
}

}  // namespace

std::optional<Error> check_arg_length(std::string_view key, std::string_view value) {
  if (value.size() <= kIdentifyingArgByteLimit) return std::nullopt;
  return too_long_error(key);
}

bool is_identifying_key(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kExact = {
      "id", "handle", "workspace", "pane", "surface", "name", "title"};
  static constexpr std::array<std::string_view, 8> kEndings = {"_id",   "Id",   "_ids",   "Ids",
                                                               "_name", "Name", "_title", "Title"};
  for (std::string_view exact : kExact) {
    if (key == exact) return true;
  }
  for (std::string_view ending : kEndings) {
    // The key must be longer than the ending: "paneId" matches, while a bare "_id" does not.
    if (key.size() > ending.size() && key.ends_with(ending)) return true;
  }
  return false;
}

std::optional<Error> check_identifying_args(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  // The library's default objects are sorted by key, so the first refusal follows key order and
  // not the order in the request.
  for (const auto& [key, value] : args.items()) {
    if (!is_identifying_key(key)) continue;
    bool over = too_long(value);
    if (value.is_array()) {
      // Looks one level deep; texts in nested arrays or objects are not measured.
      for (const auto& item : value) over = over || too_long(item);
    }
    if (over) return too_long_error(key);
  }
  return std::nullopt;
}

}  // namespace zelk::protocol
