#pragma once
// One part of a multipart/form-data body.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::membership_commands {

struct MultipartFile {
  std::string filename;
  std::string content_type;
};

// Appends the part with its headers, a blank line, the data and CR LF. A file name or content
// type holding a line break is refused ("invalid filename"), since it would end the header
// line and let the name write headers of its own; a double quote in a name is escaped.
std::expected<void, std::string> append_multipart_part(std::string& body, std::string_view boundary,
                                                       std::string_view name,
                                                       const std::optional<MultipartFile>& file,
                                                       std::string_view data);

}  // namespace zelk::membership_commands
