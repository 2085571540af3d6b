// libFuzzer target for the request framing on standard input (built by scripts/fuzz): the
// front end's bytes reach the host's own stdin reader through a socket that keeps each piece
// whole, so every read gives one piece as it arrived. However the input is cut, it gives the
// same requests and the same error lines, one for each non-blank line, in order.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fail.h"
#include "host/stdin_reader.h"
#include "json/host_request.h"
#include "piece_sizes.h"
#include "protocol/event_sink.h"

namespace {

using zelk::fuzzing::fail;

struct Read {
  std::vector<std::string> requests;  // id, cmd and args of each, as one text
  std::vector<std::string> errors;    // the lines answered at once
  bool operator==(const Read&) const = default;
};

class Lines : public zelk::protocol::EventSink {
 public:
  explicit Lines(std::vector<std::string>& out) : out_(out) {}
  void write_line(std::string_view line) override { out_.emplace_back(line); }

 private:
  std::vector<std::string>& out_;
};

std::string request_text(const zelk::json::HostRequest& request) {
  return request.id + '\n' + request.cmd + '\n' +
         request.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The input handed to the reader in pieces of the given sizes (cycled).
Read read_in_pieces(std::string_view input, const std::vector<std::size_t>& sizes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread writer([&] {
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      const std::size_t size = std::min(sizes[i % sizes.size()], input.size() - at);
      if (::send(fds[1], input.data() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        std::abort();
      at += size;
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  Read read;
  Lines sink(read.errors);
  zelk::host::read_stdin_requests(
      fds[0],
      [&](std::vector<zelk::json::HostRequest>& batch) {
        for (const auto& request : batch) read.requests.push_back(request_text(request));
        batch.clear();
        return true;
      },
      sink);
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZELK_LOG", "off", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // One piece at most as large as a read takes: a longer message would be cut by the read.
  const Read whole = read_in_pieces(input, {std::clamp<std::size_t>(size, 1, 65536)});
  std::size_t lines = 0;
  for (std::size_t start = 0; start < input.size();) {
    const auto end = std::min(input.find('\n', start), input.size());
    if (input.substr(start, end - start).find_first_not_of(" \t\r\n\f\v") != std::string::npos)
      ++lines;
    start = end + 1;
  }
  // A line of other white space (U+0085, U+3000 ...) is blank too, so it may answer nothing.
  if (whole.requests.size() + whole.errors.size() > lines) fail("more answers than lines", input);
  for (const auto& error : whole.errors) {
    auto line = nlohmann::json::parse(error, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("id") || !line["id"].is_null())
      fail("an error line that is not an answer without an id", error);
  }
  // Few pieces of the chosen sizes: each piece waits in the socket until it is read.
  if (read_in_pieces(input, zelk::fuzzing::piece_sizes_of(input, 8, 9, 1024)) != whole)
    fail("pieces read other requests", input);
  return 0;
}
