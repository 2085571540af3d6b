/*
 * Keeps one arrival number per thread; a scope restores the value it replaced, so nested scopes
 * must end in reverse order.
 */
#include "runtime/request_arrival.h"

namespace zelk::runtime {
namespace {
thread_local std::uint64_t this_thread_arrival = 0;
}  // namespace

std::uint64_t current_request_arrival() {
  return this_thread_arrival;
}

RequestArrivalScope::RequestArrivalScope(std::uint64_t arrival) : previous_(this_thread_arrival) {
  this_thread_arrival = arrival;
}

RequestArrivalScope::~RequestArrivalScope() {
  this_thread_arrival = previous_;
}

}  // namespace zelk::runtime
