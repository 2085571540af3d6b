#pragma once
// A server's output as the client reads it: bytes that arrive in pieces leave as whole lines,
// and each line is judged against the request waiting for its answer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "text/line_buffer.h"

namespace zelk::mcp {

class ServerOutput {
 public:
  void append(std::string_view bytes) { lines_.append(bytes); }
  // The output reached its end: a last line without a line feed still counts.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // The next line without its line feed, or nothing while more bytes are needed. A line that
  // is not UTF-8, and the end of the output, are errors.
  std::optional<std::expected<std::string, std::string>> next_line();
  // How many bytes were searched for line feeds: tests hold reading to linear with it.
  std::size_t bytes_searched() const { return lines_.searched(); }

 private:
  text::LineBuffer lines_;  // bytes read past the last whole line
  bool closed_ = false;
};

struct ServerLine {
  enum class Kind {
    Skip,          // blank, or a message for another request
    Notification,  // no id: logged by its method
    Answer,        // the awaited response's "result"
    Failure,       // the awaited response's error, or a line that is not JSON
  };
  Kind kind = Kind::Skip;
  std::string method;     // of a notification; "?" when it names none
  nlohmann::json result;  // of an answer: an empty object when the response has none
  std::string error;      // of a failure
};

// What one line of output means to the request with `id`.
ServerLine read_server_line(std::string_view line, std::uint64_t id);

}  // namespace zelk::mcp
