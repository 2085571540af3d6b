#pragma once
// A model provider on 127.0.0.1 (ephemeral port) that answers each request by a script and
// records what it was sent. It speaks both chat vocabularies: any path is served, and like the
// real services it refuses a tool result whose call is in no earlier assistant message.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

struct ProviderScript {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Body pieces, each written and flushed on its own (cut them where the test needs).
  std::vector<std::string> chunks;
  // Waits for release() before the response headers go out.
  bool hold_before_headers = false;
  // After the chunks, waits for release() before ending the body.
  bool hold_after_chunks = false;
  // Ends the connection without finishing the body.
  bool abrupt_close = false;
  // Pause before each chunk (benchmarks).
  std::chrono::microseconds chunk_delay{0};

  // A 200 event stream of `chunks`.
  static ProviderScript sse(std::vector<std::string> chunks);
  // One whole body with its status, as a service that does not stream answers.
  static ProviderScript reply(int status, std::string body, std::string type = "application/json");
};

// One part of a multipart/form-data body (whose `body` the server leaves empty).
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
  bool operator==(const FormPart&) const = default;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;                          // the path with its query, as sent
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
  // The client's port: requests with one port came over one connection.
  int remote_port = 0;
  std::vector<FormPart> form_parts;  // in name order
};

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }

  // Scripts answer requests in order; with none left, the last one repeats (an empty 200
  // stream when none was ever given).
  void push(ProviderScript script);
  // Lets every held response go on.
  void release();
  // Answers every request to `path` (without its query) by `responder` instead of the
  // scripts: a fake service that answers by what it was asked. The request is recorded too.
  // A path ending in "*" answers every path that begins with the text before it.
  using Responder = std::function<ProviderScript(const RecordedRequest& request)>;
  void route(std::string path, Responder responder);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until `n` requests have arrived (answers false after `timeout`).
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Blocks until some response is holding.
  bool wait_for_hold(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Blocks until `n` responses are holding at once.
  bool wait_for_holds(std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace zelk::testing
