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
#include <vector>

#include "text/line_buffer.h"

namespace zelk::mcp {

// The longest line a server may send. A server is an outside program: one that writes
// without a line feed must not make the host hold its output until memory runs out.
inline constexpr std::size_t kMaxServerLineBytes = std::size_t{16} << 20;

class ServerOutput {
 public:
  void append(std::string_view bytes) { lines_.append(bytes); }
  // The output reached its end: a last line without a line feed still counts.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // The next line without its line feed, or nothing while more bytes are needed. Bytes that
  // are not UTF-8 are replaced by U+FFFD, so one stray byte spoils no message. A line longer
  // than kMaxServerLineBytes, whether or not its line feed came, and the end of the output
  // are errors.
  std::optional<std::expected<std::string, std::string>> next_line();
  // How many bytes were searched for line feeds: tests hold reading to linear with it.
  std::size_t bytes_searched() const { return lines_.searched(); }

 private:
  text::LineBuffer lines_;  // bytes read past the last whole line
  bool closed_ = false;
};

struct ServerLine {
  enum class Kind {
    Skip,          // blank, or an answer to another request
    Notification,  // no id: logged by its method
    Request,       // a request of the server's own, which the client answers
    Answer,        // the awaited response's "result"
    Failure,       // the awaited response's error, or a line that is not JSON
  };
  Kind kind = Kind::Skip;
  std::string method;     // of a notification ("?" when it names none) or a request
  nlohmann::json id;      // of a request, as the server wrote it
  nlohmann::json result;  // of an answer: an empty object when the response has none
  std::string error;      // of a failure
};

// What one line of output means to the request with `id`.
ServerLine read_server_line(std::string_view line, std::uint64_t id);

// The line (without its line feed) that answers the server's request: "ping" with an empty
// result, "roots/list" with `roots` (folders, as file URIs), any other method with the
// JSON-RPC "method not found" error.
std::string answer_server_request(const ServerLine& request, const std::vector<std::string>& roots);

}  // namespace zelk::mcp
