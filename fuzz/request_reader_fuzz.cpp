// libFuzzer target for the request reader and the JSON text parser (built by scripts/fuzz).
// Any input must give a value or an error ending in " at line L column C" with a position
// inside the input; a parsed value must survive being written and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fail.h"
#include "json/host_request.h"
#include "json/text_parser.h"

namespace {

using zelk::fuzzing::fail;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<message> at line L column C" with a non-empty message and decimal L >= 1 and C.
void check_error_text(std::string_view error) {
  const std::size_t at = error.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) fail("error without a position", error);
  const std::string_view position = error.substr(at + 9);
  const std::size_t column = position.find(" column ");
  if (column == std::string_view::npos) fail("error without a column", error);
  const std::string_view line = position.substr(0, column);
  if (!all_digits(line) || line == "0" || !all_digits(position.substr(column + 8))) {
    fail("malformed position", error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto request = zelk::json::parse_host_request(text);
  if (!request) check_error_text(request.error());

  auto value = zelk::json::parse_text(text);
  if (!value) {
    const zelk::json::TextError& error = value.error();
    check_error_text(error.to_string());
    if (error.line < 1 || error.column > size)
      fail("position outside the input", error.to_string());
    return 0;
  }
  const std::string written = zelk::json::dump_compact(*value);
  auto again = zelk::json::parse_text(written);
  if (!again) fail("written value does not parse", again.error().to_string());
  if (*again != *value) fail("value changed on a round trip", written);
  return 0;
}
