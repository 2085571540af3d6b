#pragma once
// Transfer handles kept between requests, so that consecutive requests to one origin go over
// the connection the last one left open instead of connecting again. A handle is one multi
// handle with one easy handle: libcurl keeps open connections in the multi handle's cache, and
// the multi handle is what the request loop waits on and a cancellation wakes. A handle serves
// one request at a time; only the idle list is shared, under its lock.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace zelk::http {

struct TransferHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // scheme://host:port of the last request it served.
  std::string origin;

  TransferHandle() = default;
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;
  // Closes its connections.
  ~TransferHandle();
};

// An idle handle that last served `origin`, else the most recently idle one, else a new one.
// None when libcurl cannot make a handle.
std::unique_ptr<TransferHandle> take_transfer_handle(std::string_view origin);

// Keeps a handle whose last transfer ran to its end, for the next request. Its options are
// reset first, so nothing of that request (callbacks, buffers, headers) stays behind. A
// handle whose transfer broke, timed out, was cancelled or was cut short is dropped instead,
// never given back: its connection may hold the rest of an unread answer.
void give_back_transfer_handle(std::unique_ptr<TransferHandle> handle, std::string origin);

// Idle handles kept at most; more are closed.
inline constexpr std::size_t kMaxIdleTransferHandles = 8;

}  // namespace zelk::http
