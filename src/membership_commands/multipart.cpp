/*
 * Builds a multipart/form-data body by appending one part per call to the caller's string; the
 * caller chooses the boundary and writes the closing delimiter after the last part.
 */
#include "membership_commands/multipart.h"

namespace zelk::membership_commands {
namespace {

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Escapes backslashes as well as quotes, so `a"b` becomes `"a\"b"`. Line breaks would pass through
// unchanged, so they must be refused beforehand.
std::string quoted_header_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::expected<void, std::string> append_multipart_part(std::string& body, std::string_view boundary,
                                                       std::string_view name,
                                                       const std::optional<MultipartFile>& file,
                                                       std::string_view data) {
  // Tested before anything is appended, so a refusal leaves `body` as it was.
  if (has_line_break(name) ||
      (file && (has_line_break(file->filename) || has_line_break(file->content_type)))) {
    return std::unexpected(std::string("invalid filename"));
  }
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=" + quoted_header_value(name);
  if (file) {
    body += "; filename=" + quoted_header_value(file->filename) + "\r\nContent-Type: " + file->content_type;
  }
  body += "\r\n\r\n";
  body += data;
  body += "\r\n";
  return {};
}

}  // namespace zelk::membership_commands
