#pragma once
// Front-end requests are numbered in the order they were read, so that a request can tell
// which others came before it although they all run at the same time.
#include <cstdint>

namespace zelk::runtime {

// The arrival number of the request whose task runs on the calling thread; 0 outside one.
std::uint64_t current_request_arrival();

// Whether request `earlier` was read before request `later`. Work that no request asked for
// (arrival 0) came before none, so nothing a later request does reaches back to it.
inline bool read_before(std::uint64_t earlier, std::uint64_t later) {
  return earlier != 0 && earlier < later;
}

// Sets the calling thread's arrival number for the scope's life.
class RequestArrivalScope {
 public:
  explicit RequestArrivalScope(std::uint64_t arrival);
  ~RequestArrivalScope();
  RequestArrivalScope(const RequestArrivalScope&) = delete;
  RequestArrivalScope& operator=(const RequestArrivalScope&) = delete;

 private:
  std::uint64_t previous_;
};

}  // namespace zelk::runtime
