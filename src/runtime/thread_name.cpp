/*
 * Copies at most 15 bytes into a string, because pthread_setname_np needs a terminated name.
 */
#include "runtime/thread_name.h"

#include <pthread.h>

#include <string>

namespace zelk::runtime {

void name_this_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace zelk::runtime
