#pragma once
// Standard reason phrases of HTTP status codes.
#include <string_view>

namespace zelk::http {

// "Unauthorized" for 401; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(int status);

}  // namespace zelk::http
