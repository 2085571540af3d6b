/*
 * Checks how a filter string and a target give a log level, how a log line is laid out, and what
 * loggers really write. The filter and layout tests call pure functions with fixed input. The last
 * test sends the process-wide output into a pipe, sets logging up, logs through a named and the
 * default logger, then puts descriptor 1 back and reads the pipe to its end. Its environment
 * changes must come before init_logging.
 */
#include "runtime/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <string>

#include "runtime/stdout_writer.h"
#include "text/rfc3339.h"

namespace zelk::runtime {
namespace {

using namespace std::chrono;

// The longest directive that matches wins, and it matches whole "::" segments:
// "zelk_core::service" covers "zelk_core::service::inner" but not "zelk_core::servicex". A target
// that no directive matches gets the bare level, the last one if several are given, or Off when
// the list has only target directives.
TEST(LogFilter, DirectivesGiveEachTargetItsLevel) {
  const struct {
    const char* filter;
    const char* target;
    LogLevel expected;
  } cases[] = {
      {"", "zelk_host", LogLevel::Info},
      {"debug", "zelk_host", LogLevel::Debug},
      {"WARN", "zelk_core::service", LogLevel::Warn},
      {"warn,zelk_core::service=debug", "zelk_core::service", LogLevel::Debug},
      {"warn,zelk_core::service=debug", "zelk_core::service::inner", LogLevel::Debug},
      {"warn,zelk_core::service=debug", "zelk_core", LogLevel::Warn},
      {"warn,zelk_core::service=debug", "zelk_core::servicex", LogLevel::Warn},
      {"warn,zelk_core=trace,zelk_core::service=error", "zelk_core::service", LogLevel::Error},
      {"warn,zelk_core=trace,zelk_core::service=error", "zelk_core::events", LogLevel::Trace},
      {"zelk_core=debug", "zelk_core", LogLevel::Debug},
      {"zelk_core=debug", "zelk_host", LogLevel::Off},
      {"zelk_core", "zelk_core::service", LogLevel::Trace},
      {"info, zelk_host = off ,", "zelk_host", LogLevel::Off},
      {"error,info", "zelk_host", LogLevel::Info},
      // Unparsable lists fall back to "info" as a whole.
      {"verbose=loud", "zelk_host", LogLevel::Info},
      {"zelk_core=lots", "zelk_core", LogLevel::Info},
      {"debug,[span]", "zelk_host", LogLevel::Info},
      {"=debug", "zelk_host", LogLevel::Info},
      {",,,", "zelk_host", LogLevel::Info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_level(c.filter, c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogLine, LayoutWithAndWithoutColour) {
  // The 789 nanoseconds past the microsecond show that the stamp is cut, not rounded: .123456789
  // prints as .123456.
  const auto t = sys_days(2026y / 1 / 2) + 3h + 4min + 5s + 123456789ns;
  const auto when = time_point_cast<system_clock::duration>(t);
  EXPECT_EQ(format_log_line(when, LogLevel::Info, "zelk_host", "sqlite ready data_dir=/x", false),
            "2026-01-02T03:04:05.123456Z  INFO zelk_host: sqlite ready data_dir=/x");
  EXPECT_EQ(format_log_line(when, LogLevel::Warn, "zelk_core::service", "m", false),
            "2026-01-02T03:04:05.123456Z  WARN zelk_core::service: m");
  EXPECT_EQ(format_log_line(when, LogLevel::Error, "t", "m", false),
            "2026-01-02T03:04:05.123456Z ERROR t: m");
  EXPECT_EQ(format_log_line(when, LogLevel::Debug, "t", "m", false),
            "2026-01-02T03:04:05.123456Z DEBUG t: m");
  EXPECT_EQ(format_log_line(when, LogLevel::Trace, "t", "m", false),
            "2026-01-02T03:04:05.123456Z TRACE t: m");
  EXPECT_EQ(format_log_line(when, LogLevel::Warn, "t", "m", true),
            "2026-01-02T03:04:05.123456Z \x1b[33m WARN\x1b[0m t: m");
}

TEST(LogLine, LineBreaksInAMessageCannotForgeAProtocolLine) {
  // The line break must come out as a backslash and an "n", so text after it cannot start an
  // output line of its own and pass for a JSON answer.
  const auto line = format_log_line(system_clock::now(), LogLevel::Error, "zelk_host",
                                    "stdin read error: x\n{\"id\":\"1\",\"ok\":true}\r", false);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_NE(line.find("x\\n{\"id\""), std::string::npos);
}

TEST(Logging, LoggersWriteFilteredLinesThroughTheOneWriter) {
  unsetenv("ZELK_LOG");
  setenv("NO_COLOR", "1", 1);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  redirect_output_for_tests(fds[1]);
  init_logging();
  init_logging();  // a second call changes nothing
  auto log = logger("zelk_test::component");
  EXPECT_EQ(log, logger("zelk_test::component"));
  log->debug("hidden at the default level");
  log->warn("command task failed e={}", "boom");
  spdlog::info("through the default logger");
  redirect_output_for_tests(1);
  ::close(fds[1]);

  std::string all;
  char buf[4096];
  // This loop ends only at end of file, which needs each write end of the pipe closed first. Two
  // short lines fit in the pipe's buffer, so nothing has to read while they are written.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, n);
  ::close(fds[0]);
  // Colours may be on when an earlier test in this process set logging up.
  std::string plain;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\x1b') {
      // Leaves i on the closing 'm' of the colour sequence, and the loop's ++i then steps past it.
      i = all.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    plain += all[i];
  }
  const std::size_t first_end = plain.find('\n');
  ASSERT_NE(first_end, std::string::npos) << plain;
  const std::string first = plain.substr(0, first_end);
  // Keeps its newline, so the comparison below also proves that no third line follows.
  const std::string second = plain.substr(first_end + 1);
  constexpr std::size_t kStamp = 27;  // 2026-01-02T03:04:05.123456Z
  ASSERT_GT(first.size(), kStamp);
  EXPECT_TRUE(text::parse_rfc3339(first.substr(0, kStamp)).has_value()) << first;
  EXPECT_EQ(first[kStamp - 1], 'Z');
  // One space separates the stamp, the other pads WARN to five characters. That this is the first
  // line shows the debug message was dropped.
  EXPECT_EQ(first.substr(kStamp), "  WARN zelk_test::component: command task failed e=boom");
  ASSERT_GT(second.size(), kStamp);
  EXPECT_EQ(second.substr(kStamp), "  INFO zelk_host: through the default logger\n");
}

}  // namespace
}  // namespace zelk::runtime
