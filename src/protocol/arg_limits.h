#pragma once
// The one length check of identifying arguments: ids, handles, names and titles. Such a
// text ends up as a key, a file name or a field of a stored record; a megabyte one costs
// every later read and can push a record past what its store takes, after which the
// record can no longer be saved at all. Free texts (content, prompts, paths) are not
// touched: their owners bound them.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/error.h"

namespace zelk::protocol {

inline constexpr std::size_t kIdentifyingArgByteLimit = 4096;

// True for the argument keys the limit applies to: "id", "handle", "workspace", "pane",
// "surface", "name", "title", and keys ending in "_id"/"Id", "_ids"/"Ids", "_name"/"Name"
// or "_title"/"Title".
bool is_identifying_key(std::string_view key);

// "<key> exceeds 4096 byte limit" when `value` is longer than the limit: the same refusal
// for a free text whose owner bounds it by this limit.
std::optional<Error> check_arg_length(std::string_view key, std::string_view value);

// The refusal for the first identifying argument of the object (a top-level text, or a
// text in a top-level array) longer than the limit: "<key> exceeds 4096 byte limit".
std::optional<Error> check_identifying_args(const nlohmann::json& args);

}  // namespace zelk::protocol
