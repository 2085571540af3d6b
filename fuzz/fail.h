#pragma once
// How a fuzz harness reports a broken promise: the promise and what broke it on standard
// error, then an abort, which libFuzzer records with the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zelk::fuzzing {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace zelk::fuzzing
