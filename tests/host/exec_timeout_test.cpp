// The limit of a child process run by zelk_terminal_exec, and the variable that shortens it.
#include "host/exec_timeout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace zelk::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TerminalExecTimeout, OnlyAWholePositiveNumberCanShortenTheLimit) {
  struct Case {
    std::optional<std::string> env;
    std::optional<milliseconds> override;
    milliseconds effective;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, seconds(60)},
      {"250", milliseconds(250), milliseconds(250)},
      {"60000", milliseconds(60000), seconds(60)},
      {"120000", milliseconds(120000), seconds(60)},  // never longer
      {"0", std::nullopt, seconds(60)},
      {"-5", std::nullopt, seconds(60)},
      {"12ms", std::nullopt, seconds(60)},
      {" 12", std::nullopt, seconds(60)},
      {"", std::nullopt, seconds(60)},
      // Would overflow a millisecond count into a negative duration.
      {"18446744073709551615", std::nullopt, seconds(60)},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("ZELK_TERMINAL_EXEC_TIMEOUT_MS", c.env->c_str(), 1);
    } else {
      unsetenv("ZELK_TERMINAL_EXEC_TIMEOUT_MS");
    }
    const auto override = terminal_exec_timeout_override();
    EXPECT_EQ(override, c.override) << c.env.value_or("(unset)");
    EXPECT_EQ(terminal_exec_timeout(seconds(60), override), c.effective)
        << c.env.value_or("(unset)");
  }
  unsetenv("ZELK_TERMINAL_EXEC_TIMEOUT_MS");
}

}  // namespace
}  // namespace zelk::host
