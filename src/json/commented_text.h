#pragma once
// JSON as editors write their own settings files: with comments and trailing commas.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "json/text_parser.h"

namespace zelk::json {

// The text with every `//` and `/* */` comment and every comma that directly precedes a
// closing bracket blanked out (line feeds kept), so it parses strictly and faults keep their
// line and column. Strings are left alone; an unclosed block comment stays, to fail the parse.
std::string blank_comments_and_trailing_commas(std::string_view text);

// parse_text over the blanked text.
std::expected<nlohmann::json, TextError> parse_commented_text(std::string_view text,
                                                              const ParseOptions& options = {});

}  // namespace zelk::json
