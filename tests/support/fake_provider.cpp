/*
 * Runs an HTTP server on its own thread, where every request passes through Impl::handle(). Under
 * the mutex, handle() records the request and picks a routed responder or the next script; it then
 * lets go of the mutex to build, hold and stream the answer. One condition variable announces
 * arrivals, holds, releases and shutdown, so each wait checks its own condition again on waking.
 * Destruction has to wake held responses before the server thread can be joined.
 */
#include "support/fake_provider.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

namespace zelk::testing {

namespace {

// HTTP header names ignore case, so recorded ones are folded to let a test look up "authorization"
// however the client wrote it. Only ASCII letters change.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The id of a tool result that answers no earlier assistant call, or none.
std::optional<std::string> orphan_tool_result(const std::string& body) {
  // A body that is not JSON, or has no `messages` array, is let through unchecked.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object() || !doc.contains("messages") || !doc["messages"].is_array()) return {};
  // Ids of the calls seen so far. The messages are walked in order, so a result placed before its
  // call counts as an orphan. Both forms feed this set: `tool_calls` with role "tool", and
  // `tool_use` with `tool_result` blocks.
  std::set<std::string> calls;
  for (const auto& m : doc["messages"]) {
    if (!m.is_object()) continue;
    std::string role = m.value("role", "");
    if (role == "assistant" && m.contains("tool_calls") && m["tool_calls"].is_array()) {
      for (const auto& c : m["tool_calls"]) {
        if (c.is_object() && c.contains("id") && c["id"].is_string()) calls.insert(c["id"]);
      }
    }
    if (role == "tool") {
      // A missing id becomes "", which is reported as an orphan unless some call had an empty id.
      std::string id = m.contains("tool_call_id") && m["tool_call_id"].is_string()
                           ? m["tool_call_id"].get<std::string>()
                           : "";
      if (!calls.contains(id)) return id;
    }
    if (m.contains("content") && m["content"].is_array()) {
      for (const auto& b : m["content"]) {
        if (!b.is_object()) continue;
        std::string type = b.value("type", "");
        if (type == "tool_use" && b.contains("id") && b["id"].is_string()) calls.insert(b["id"]);
        if (type == "tool_result") {
          std::string id = b.contains("tool_use_id") && b["tool_use_id"].is_string()
                               ? b["tool_use_id"].get<std::string>()
                               : "";
          if (!calls.contains(id)) return id;
        }
      }
    }
  }
  return {};
}

// Ends the server's side of every connection accepted on `port`. The server's stop waits for
// its workers, and a worker waits out the keep-alive time (seconds) of an idle connection that
// a client (a pooled connection of the code under test) still holds open.
void end_accepted_connections(int port) {
  // With the error code, an unreadable folder gives an empty loop and does not throw.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    // getsockname gives the local end. A client socket in this same process has the port only as
    // its peer, so it is left alone. The descriptor is shut down but not closed, because the
    // server still owns it.
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != port) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

ProviderScript ProviderScript::sse(std::vector<std::string> chunks) {
  ProviderScript s;
  s.headers = {{"Content-Type", "text/event-stream"}};
  s.chunks = std::move(chunks);
  return s;
}

ProviderScript ProviderScript::reply(int status, std::string body, std::string type) {
  ProviderScript s;
  s.status = status;
  s.headers = {{"Content-Type", std::move(type)}};
  s.chunks = {std::move(body)};
  return s;
}

struct FakeProvider::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<ProviderScript> scripts;
  ProviderScript last = ProviderScript::sse({});
  std::vector<RecordedRequest> recorded;
  std::map<std::string, Responder> routes;
  std::size_t holding = 0;
  // Counts releases. A waiter remembers the number it began with, so one release() frees all
  // current holders without a flag to reset.
  std::uint64_t release_generation = 0;
  bool stopping = false;

  // The exact path's responder, else that of a "prefix*" route the path begins with.
  std::optional<Responder> find_route(const std::string& path) const {
    if (auto exact = routes.find(path); exact != routes.end()) return exact->second;
    for (const auto& [key, responder] : routes) {
      if (key.ends_with('*') && path.starts_with(std::string_view(key).substr(0, key.size() - 1))) {
        return responder;
      }
    }
    return std::nullopt;
  }

  // Waits for a release() after the call; false when the server stops.
  bool hold() {
    std::unique_lock lock(mutex);
    // A release() made before this point is not remembered: a test has to see the hold, through
    // wait_for_hold(), before it releases.
    auto gen = release_generation;
    ++holding;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || release_generation != gen; });
    --holding;
    return !stopping;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ProviderScript script;
    Responder routed_by;
    RecordedRequest request;
    {
      // Recording and choosing the script form one step, so concurrent requests take scripts in
      // the order they are recorded.
      std::lock_guard lock(mutex);
      RecordedRequest r{req.method, req.path, req.target, {}, req.body, req.remote_port, {}};
      // When a header is repeated, the last value stays.
      for (const auto& [name, value] : req.headers) r.headers[lower(name)] = value;
      for (const auto& [name, part] : req.files) {
        r.form_parts.push_back({part.name, part.filename, part.content_type, part.content});
      }
      recorded.push_back(r);
      if (auto routed = find_route(req.path)) {
        routed_by = *routed;
      } else {
        // With scripts A and B pushed, four requests get A, B, B, B. Routed requests do not use up
        // a script.
        if (!scripts.empty()) {
          last = std::move(scripts.front());
          scripts.pop_front();
        }
        script = last;
      }
      changed.notify_all();
      request = std::move(r);
    }
    // Called without the lock, since a responder may block (a long poll does) and would stall all
    // other requests.
    if (routed_by) script = routed_by(request);
    // Comes after the choice, so a refused request has still been recorded and has used its script
    // or run its responder.
    if (auto orphan = orphan_tool_result(req.body)) {
      res.status = 400;
      res.set_content(
          R"({"error":{"message":"tool result without a matching tool call: )" + *orphan + "\"}}",
          "application/json");
      return;
    }
    if (script.hold_before_headers && !hold()) return;
    res.status = script.status;
    std::string type = "text/event-stream";
    for (const auto& [name, value] : script.headers) {
      // The chunked provider takes the type as an argument of its own, so it is kept out of the
      // other headers.
      if (lower(name) == "content-type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    // A 204 or 304 has no body: a chunked one (even its empty last chunk) would be left
    // unread on a connection the client keeps, and taken for the start of the next answer.
    if (res.status == 204 || res.status == 304) {
      res.set_header("Content-Type", type);
      return;
    }
    // The body is produced after handle() has returned, so the script must live on in the
    // callback.
    auto shared = std::make_shared<ProviderScript>(std::move(script));
    res.set_chunked_content_provider(type, [this, shared](size_t, httplib::DataSink& sink) {
      for (const auto& chunk : shared->chunks) {
        if (shared->chunk_delay.count() > 0) std::this_thread::sleep_for(shared->chunk_delay);
        if (!sink.write(chunk.data(), chunk.size())) return false;
      }
      // The chunks are already written here, so a client can read a partial body while the end is
      // held. Returning false closes the connection without the final chunk that done() sends.
      if (shared->hold_after_chunks && !hold()) return false;
      if (shared->abrupt_close) return false;
      sink.done();
      return true;
    });
  }
};

FakeProvider::FakeProvider() : impl_(std::make_unique<Impl>()) {
  // A held response or an idle kept connection occupies a worker, so the pool needs far more
  // threads than there are active requests.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(48); };
  // Small stream chunks would otherwise wait on Nagle and delayed acknowledgements, tens of
  // milliseconds a reply that no real provider adds.
  impl_->server.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->handle(req, res);
  };
  impl_->server.Post(".*", handler);
  impl_->server.Get(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  // Binding comes before the thread starts, so the port is known by the time the constructor
  // returns.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeProvider::~FakeProvider() {
  {
    // Set under the lock so that no hold() can miss it between its check and its wait. A worker
    // left holding would keep the join below from returning.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->server.stop();
  end_accepted_connections(port_);
  impl_->thread.join();
}

std::string FakeProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeProvider::push(ProviderScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(script));
}

void FakeProvider::route(std::string path, Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert_or_assign(std::move(path), std::move(responder));
}

void FakeProvider::release() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->release_generation;
  impl_->changed.notify_all();
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::size_t FakeProvider::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

// `n` is a total since construction: after three requests, pass 4 to wait for the next. Arrival is
// counted before the answer is sent.
bool FakeProvider::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

bool FakeProvider::wait_for_hold(std::chrono::milliseconds timeout) const {
  return wait_for_holds(1, timeout);
}

bool FakeProvider::wait_for_holds(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->holding >= n; });
}

}  // namespace zelk::testing
