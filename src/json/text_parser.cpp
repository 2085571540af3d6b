/*
 * Turns text into a JSON value tree and back, with one reader carrying the cursor and the recorded
 * fault through a whole parse.
 */
#include "json/text_parser.h"

#include <nlohmann/json.hpp>

#include "json/stream_reader.h"

namespace zelk::json {

std::string TextError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<nlohmann::json, TextError> parse_text(std::string_view text,
                                                    const ParseOptions& options) {
  detail::StreamReader reader(text, options.max_depth, options.refuse_duplicate_keys);
  nlohmann::json value;
  // The end check runs only after a good value, so take_error picks up the fault of whichever step
  // failed.
  if (!reader.parse_value(value) || !reader.end_of_text()) {
    return std::unexpected(reader.take_error());
  }
  return value;
}

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelk::json
