#include "http/transfer_pool.h"

#include <mutex>
#include <vector>

namespace zelk::http {
namespace {

struct IdleHandles {
  std::mutex mutex;
  std::vector<std::unique_ptr<TransferHandle>> handles;  // most recently idle last
};

IdleHandles& idle_handles() {
  // Never destroyed: a request still running on a detached thread at exit may give its
  // handle back after static destruction would have run.
  static IdleHandles* idle = new IdleHandles;
  return *idle;
}

}  // namespace

TransferHandle::~TransferHandle() {
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
}

std::unique_ptr<TransferHandle> take_transfer_handle(std::string_view origin) {
  {
    IdleHandles& idle = idle_handles();
    std::lock_guard lock(idle.mutex);
    auto& list = idle.handles;
    if (!list.empty()) {
      auto pick = list.end() - 1;
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if ((*it)->origin == origin) {
          pick = std::prev(it.base());
          break;
        }
      }
      std::unique_ptr<TransferHandle> handle = std::move(*pick);
      list.erase(pick);
      return handle;
    }
  }
  auto handle = std::make_unique<TransferHandle>();
  handle->multi = curl_multi_init();
  handle->easy = curl_easy_init();
  if (!handle->multi || !handle->easy) return nullptr;
  return handle;
}

void give_back_transfer_handle(std::unique_ptr<TransferHandle> handle, std::string origin) {
  if (!handle) return;
  // Keeps the connection cache, the DNS cache and TLS sessions; drops every option.
  curl_easy_reset(handle->easy);
  handle->origin = std::move(origin);
  std::unique_ptr<TransferHandle> dropped;
  IdleHandles& idle = idle_handles();
  std::lock_guard lock(idle.mutex);
  idle.handles.push_back(std::move(handle));
  if (idle.handles.size() > kMaxIdleTransferHandles) {
    // The longest idle goes; it is closed once the lock is released.
    dropped = std::move(idle.handles.front());
    idle.handles.erase(idle.handles.begin());
  }
}

}  // namespace zelk::http
