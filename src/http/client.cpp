#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "http/transfer_pool.h"
#include "http/url.h"
#include "text/ascii.h"
#include "text/secret_words.h"

namespace zelk::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long the rest of a body is read, and dropped, after the chunk handler asked to stop: an
// event stream usually ends right after its last event, and a body read to its end leaves the
// connection fit for the next request. A server that keeps the body open costs this much, once,
// and that connection is closed.
constexpr auto kDrainLimit = std::chrono::milliseconds(100);

void global_init() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// Shared with the cancellation callback, which may outlive the transfer.
struct Wakeup {
  std::mutex mutex;
  CURLM* multi = nullptr;
};

struct Transfer {
  const Request& request;
  const ChunkHandler* on_chunk;
  const CaughtUpHandler* caught_up;
  const runtime::CancellationToken& cancel;
  CURL* easy = nullptr;
  Response response;
  bool headers_done = false;
  bool success = false;
  // The handler asked to stop; the rest of the body is dropped until `drain_until`.
  bool stopped = false;
  Clock::time_point drain_until;
  std::optional<Error> error;
  Clock::time_point last_activity = Clock::now();
  // Chunks went to the handler since `caught_up` was last told.
  bool fed = false;
};

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void mark_headers(Transfer& t) {
  if (t.headers_done) return;
  t.headers_done = true;
  t.response.status = static_cast<int>(response_code(t.easy));
  t.success = t.response.status >= 200 && t.response.status <= 299;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, n);
  // Each redirect is a transfer of its own, so only interim answers come before the real one.
  if ((line == "\r\n" || line == "\n") && response_code(t.easy) >= 200) mark_headers(t);
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  mark_headers(t);
  if (t.stopped) return n;
  if (t.success && t.on_chunk) {
    t.fed = true;
    if (!(*t.on_chunk)(std::string_view(data, n))) {
      t.stopped = true;
      t.drain_until = Clock::now() + kDrainLimit;
      return n;
    }
  } else {
    if (t.response.body.size() + n > t.request.max_body_bytes) {
      t.error = Error{
          ErrorKind::BodyTooLarge,
          "response body exceeds " + std::to_string(t.request.max_body_bytes) + " bytes", true};
      return 0;
    }
    t.response.body.append(data, n);
  }
  t.last_activity = Clock::now();
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  return t.cancel.cancelled() ? 1 : 0;
}

Result<Response> fail(ErrorKind kind, std::string message, bool after_headers = false) {
  Result<Response> r;
  r.error = Error{kind, std::move(message), after_headers};
  return r;
}

std::optional<Error> check(const Request& request, const std::optional<Url>& url) {
  if (!url) return Error{ErrorKind::InvalidRequest, "invalid URL", false};
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name))
      return Error{ErrorKind::InvalidRequest, "invalid header name", false};
    if (!valid_header_value(value)) {
      return Error{ErrorKind::InvalidRequest, "invalid header value", false};
    }
  }
  return std::nullopt;
}

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void set_options(CURL* e, const Request& request, Transfer& t, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by perform(), which decides what the next origin may see.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
  }
}

// How the wait loop ended.
struct LoopEnd {
  std::optional<Error> error;
  CURLcode code = CURLE_OK;
  // libcurl finished the transfer (well or not); otherwise the loop left it running.
  bool finished = false;
};

// `first_start` is when the first request of a redirect chain began: the whole-request
// limit spans the chain.
LoopEnd run_loop(CURLM* multi, const Request& request, Transfer& t,
                 const runtime::CancellationToken& cancel, Clock::time_point first_start) {
  const auto start = Clock::now();
  LoopEnd end;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) end.code = msg->data.result;
      }
      end.finished = true;
      return end;
    }
    auto now = Clock::now();
    if (t.stopped) {
      // The caller has what it wanted: the drain ends quietly, and so does a cancellation.
      if (cancel.cancelled() || now >= t.drain_until) return end;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(t.drain_until - now);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count() + 1), nullptr);
      continue;
    }
    if (cancel.cancelled()) {
      end.error = Error{ErrorKind::Cancelled, "cancelled", t.headers_done};
      return end;
    }
    auto deadline =
        t.headers_done ? t.last_activity + request.idle_timeout : start + request.connect_timeout;
    const bool whole_limit =
        request.total_timeout && first_start + *request.total_timeout <= deadline;
    if (whole_limit) deadline = first_start + *request.total_timeout;
    if (now >= deadline && whole_limit) {
      end.error = Error{
          ErrorKind::Timeout,
          "request not completed within " + std::to_string(request.total_timeout->count()) + " ms",
          t.headers_done};
      return end;
    }
    if (now >= deadline) {
      end.error = t.headers_done
                      ? Error{ErrorKind::Timeout,
                              "no data received for " +
                                  std::to_string(request.idle_timeout.count()) + " ms",
                              true}
                      : Error{ErrorKind::Timeout,
                              "no response headers within " +
                                  std::to_string(request.connect_timeout.count()) + " ms",
                              false};
      return end;
    }
    if (t.fed && t.caught_up && *t.caught_up) {
      t.fed = false;
      (*t.caught_up)();
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    int wait_ms = static_cast<int>(std::clamp<long long>(wait.count() + 1, 1, 1000));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

// One request of a redirect chain, sent to `url` as it stands.
struct Hop {
  Result<Response> result;
  // Where a redirect answer points, resolved against the request's URL.
  std::optional<std::string> location;
};

Hop perform_hop(const Request& request, const Url& url, const ChunkHandler* on_chunk,
                const CaughtUpHandler* caught_up, const runtime::CancellationToken& cancel,
                Clock::time_point first_start) {
  std::string origin = url.origin();
  std::unique_ptr<TransferHandle> handle = take_transfer_handle(origin);
  if (!handle) return {fail(ErrorKind::Transport, "cannot start a transfer"), std::nullopt};
  Transfer t{request, on_chunk, caught_up, cancel,       handle->easy, {},   false,
             false,   false,    {},        std::nullopt, Clock::now(), false};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = handle->easy;
  CURLM* multi = handle->multi;
  set_options(e, request, t, headers.get(), errbuf);
  curl_multi_add_handle(multi, e);
  auto wakeup = std::make_shared<Wakeup>();
  wakeup->multi = multi;
  auto cancel_registration = cancel.on_cancel([wakeup] {
    std::lock_guard lock(wakeup->mutex);
    if (wakeup->multi) curl_multi_wakeup(wakeup->multi);
  });

  const LoopEnd end = run_loop(multi, request, t, cancel, first_start);
  {
    std::lock_guard lock(wakeup->mutex);
    wakeup->multi = nullptr;
  }
  cancel_registration.reset();
  // Removing a transfer that is still running ends it and closes its connection.
  curl_multi_remove_handle(multi, e);
  const CURLcode code = end.code;

  // The status stays readable beside an error that struck while the body was read.
  Result<Response> r;
  r.value = std::move(t.response);
  if (end.error) {
    r.error = end.error;
  } else if (code != CURLE_OK && !t.stopped) {
    bool after = t.headers_done;
    std::string message = errbuf[0] ? errbuf : curl_easy_strerror(code);
    if (t.error) {
      r.error = t.error;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      r.error = Error{ErrorKind::Cancelled, "cancelled", after};
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      r.error = Error{ErrorKind::Timeout, message, after};
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
      r.error = Error{ErrorKind::InvalidRequest, message, after};
    } else {
      r.error = Error{ErrorKind::Transport, message, after};
    }
  } else if (!t.headers_done) {
    r.value.status = static_cast<int>(response_code(e));
  }
  if (char* type = nullptr;
      curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    r.value.content_type = type;
  }
  Hop hop{std::move(r), std::nullopt};
  if (hop.result.ok() && hop.result.value.status >= 300 && hop.result.value.status < 400) {
    // libcurl resolves the Location of an answer it does not follow itself.
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location) hop.location = location;
  }
  // Only a transfer that ran to its end leaves its connection ready for another request.
  if (end.finished && code == CURLE_OK && !end.error && !t.error) {
    give_back_transfer_handle(std::move(handle), std::move(origin));
  }
  return hop;
}

constexpr int kMaxRedirects = 10;

// The request a redirect with `status` to `location` makes of `previous`: 303, and 301 or 302
// after a POST, become a GET without a body (as browsers do); 307 and 308 repeat the request.
Request redirected(const Request& previous, int status, std::string location) {
  Request next = previous;
  next.url = std::move(location);
  const bool to_get = status == 303 ? previous.method != "GET"
                                    : (status == 301 || status == 302) && previous.method == "POST";
  if (to_get) {
    next.method = "GET";
    next.body.clear();
  }
  return next;
}

Result<Response> perform(const Request& request, const ChunkHandler* on_chunk,
                         const CaughtUpHandler* caught_up,
                         const runtime::CancellationToken& cancel) {
  auto url = parse_url(request.url);
  if (auto bad = check(request, url)) {
    Result<Response> r;
    r.error = *bad;
    return r;
  }
  if (cancel.cancelled()) return fail(ErrorKind::Cancelled, "cancelled");
  global_init();

  const auto first_start = Clock::now();
  const std::string first_origin = url->origin();
  // Copied only when a redirect changes it.
  std::optional<Request> changed;
  for (int redirects = 0;; ++redirects) {
    const Request& current = changed ? *changed : request;
    Hop hop = perform_hop(current, *url, on_chunk, caught_up, cancel, first_start);
    if (!current.follow_redirects || !hop.location) return std::move(hop.result);
    if (redirects == kMaxRedirects) {
      return fail(ErrorKind::Transport,
                  "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }
    url = parse_url(*hop.location);
    if (!url) return fail(ErrorKind::InvalidRequest, "redirect to an unsupported address");
    Request next = redirected(current, hop.result.value.status, std::move(*hop.location));
    if (url->origin() != first_origin) {
      // Once dropped, a credential stays dropped, also on a way back to the first origin.
      std::erase_if(next.headers,
                    [](const auto& header) { return text::is_secret_key(header.first); });
    }
    changed = std::move(next);
  }
}

}  // namespace

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

Result<Response> stream(const Request& request, const ChunkHandler& on_chunk,
                        const runtime::CancellationToken& cancel,
                        const CaughtUpHandler& caught_up) {
  return perform(request, &on_chunk, &caught_up, cancel);
}

Result<Response> fetch(const Request& request, const runtime::CancellationToken& cancel) {
  return perform(request, nullptr, nullptr, cancel);
}

}  // namespace zelk::http
