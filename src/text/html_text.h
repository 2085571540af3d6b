#pragma once
// The visible text of an HTML page, for tools that read documentation without a browser.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::text {

// Tags, comments, script and style blocks dropped, every run of white space and tags one
// space, entities left as they are; at most `max_chars` characters, trimmed. A block whose
// closing tag is missing is skipped only up to its own ">".
std::string strip_html_for_docs(std::string_view html, std::size_t max_chars);

}  // namespace zelk::text
