/*
 * Reads typed arguments through the shared JSON readers and remembers one failure for the handler
 * to check at the end. The reader holds a reference to the arguments, so they must outlive it.
 */
#include "protocol/arg_reader.h"

#include <nlohmann/json.hpp>

namespace zelk::protocol {

// An empty result may also be a real value, so only ok() tells whether the argument was missing.
std::string ArgReader::text(json::Keys keys, std::string_view missing) {
  if (auto value = json::arg_string_any(args_, keys)) return std::move(*value);
  fail(Error::invalid_argument(std::string(missing)));
  return {};
}

// Absence is a normal result for the optional readers, so they record no failure.
std::optional<std::string> ArgReader::optional_text(json::Keys keys) const {
  return json::arg_string_any(args_, keys);
}

bool ArgReader::flag(json::Keys keys, bool fallback) const {
  return json::arg_bool_any(args_, keys, fallback);
}

std::optional<bool> ArgReader::optional_flag(json::Keys keys) const {
  return json::arg_opt_bool_any(args_, keys);
}

std::uint64_t ArgReader::u64(json::Keys keys, std::string_view missing) {
  if (auto value = json::arg_u64_any(args_, keys)) return *value;
  fail(Error::invalid_argument(std::string(missing)));
  return 0;
}

std::optional<std::uint64_t> ArgReader::optional_u64(json::Keys keys) const {
  return json::arg_u64_any(args_, keys);
}

std::optional<std::int64_t> ArgReader::optional_i64(json::Keys keys) const {
  return json::arg_i64_any(args_, keys);
}

std::optional<double> ArgReader::optional_f64(json::Keys keys) const {
  return json::arg_f64_any(args_, keys);
}

const nlohmann::json* ArgReader::value(json::Keys keys) const {
  return json::arg_value_any(args_, keys);
}

void ArgReader::fail(Error error) {
  // With workspace and pane both missing, the one read first is reported.
  if (!failure_) failure_ = std::move(error);
}

}  // namespace zelk::protocol
