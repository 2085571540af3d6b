#pragma once
// The host's HTTP client on libcurl. Every request runs on the calling thread; the body can
// be streamed chunk by chunk or collected up to a cap. Only http and https are spoken, also
// after a redirect, and a credential header never goes along to another origin. Requests may
// run on many threads at once; a connection left open by a request that ran to its end serves
// a later request to the same origin.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cancellation.h"

namespace zelk::http {

struct Request {
  std::string method = "POST";
  std::string url;
  // A header whose name names a secret (text/secret_words.h: Authorization, Cookie, X-Api-Key)
  // is sent only to the origin (scheme, host, port) of `url`: a redirect to another origin goes
  // on without it.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // From the start until the response headers are in.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(60);
  // The longest silence while the body streams.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // A cap on the whole exchange, from the start to the end of the body; none when unset.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Buffered bodies (fetch, and error bodies of a stream) beyond this fail.
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  bool follow_redirects = true;
};

enum class ErrorKind {
  InvalidRequest,  // bad URL, scheme, header
  Transport,       // connection, TLS, protocol, broken body
  Timeout,
  Cancelled,
  BodyTooLarge,
};

struct Error {
  ErrorKind kind;
  std::string message;
  // Whether the response headers had arrived: the body broke, not the request.
  bool after_headers = false;
};

struct Response {
  int status = 0;
  std::string body;
  // The Content-Type header's value as the server sent it; empty without one.
  std::string content_type;
};

// One result: a response or an error.
template <typename T>
struct Result {
  T value{};
  std::optional<Error> error;
  bool ok() const { return !error; }
};

// Called with each body chunk of a response whose status is in 200..299; answering false
// ends the delivery without an error (the rest of the body is dropped). Bodies of other
// statuses are collected (capped).
using ChunkHandler = std::function<bool(std::string_view chunk)>;

// Header name and value checks: a value with CR, LF or NUL could smuggle another header.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// Called when every chunk that has arrived so far was handed to the chunk handler, before
// the request waits for more: a caller that holds what the chunks gave hands it on then.
using CaughtUpHandler = std::function<void()>;

// Sends `request` and feeds the body of a success status to `on_chunk`, telling `caught_up`
// (when given) each time the chunks that had arrived were all fed. The answer's body is the
// collected body of any other status.
Result<Response> stream(const Request& request, const ChunkHandler& on_chunk,
                        const runtime::CancellationToken& cancel,
                        const CaughtUpHandler& caught_up = {});

// Sends `request` and collects the whole body, at most `max_body_bytes`.
Result<Response> fetch(const Request& request, const runtime::CancellationToken& cancel);

}  // namespace zelk::http
