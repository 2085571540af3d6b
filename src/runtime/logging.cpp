/*
 * Turns a filter text into a level for each log target and writes records as single lines. The
 * first use builds one shared state from the environment; after that the filter and the sink stay
 * fixed, and only the table of loggers grows, under the state's mutex. A record passes from its
 * spdlog logger, which drops what is below its level, to the shared LineSink, then through
 * format_log_line to write_line. filter_level and format_log_line do not touch that state and
 * depend only on their arguments.
 */
#include "runtime/logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/stdout_writer.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

namespace zelk::runtime {
namespace {

struct Directive {
  std::string target;  // empty: the default for every target
  LogLevel level;
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<LogLevel> parse_level(std::string_view s) {
  const std::string lower = text::ascii_lower(s);
  if (lower == "trace") return LogLevel::Trace;
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warn") return LogLevel::Warn;
  if (lower == "error") return LogLevel::Error;
  if (lower == "off") return LogLevel::Off;
  return std::nullopt;
}

// Only names of this form count as targets, so a part such as "a b" makes the whole filter
// unparsable.
bool is_target(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':' && c != '-') {
      return false;
    }
  }
  return true;
}

// "warn,zelk_core=debug" gives a default of Warn and Debug for zelk_core. Empty parts are skipped,
// so a trailing comma does no harm, but one bad part, as in "info,zelk_core=loud", rejects the
// whole list rather than applying half of it.
std::optional<std::vector<Directive>> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  while (!filter.empty()) {
    const std::size_t comma = filter.find(',');
    const std::string_view part = trim_ascii(filter.substr(0, comma));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Levels are tried first, so a bare "debug" is a level; a target of that name can be given
      // only as "debug=info".
      if (auto level = parse_level(part)) {
        out.push_back({"", *level});
      } else if (is_target(part)) {
        out.push_back({std::string(part), LogLevel::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim_ascii(part.substr(0, eq));
    // The split is at the first '=', so a second one ends up in the level text and fails to parse.
    const auto level = parse_level(trim_ascii(part.substr(eq + 1)));
    if (!is_target(target) || !level) return std::nullopt;
    out.push_back({std::string(target), *level});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The "::" test keeps a match on whole name parts: "zelk_core" covers "zelk_core::service" but not
// "zelk_core_extra".
bool covers(std::string_view directive, std::string_view target) {
  return target == directive ||
         (target.starts_with(directive) && target.substr(directive.size()).starts_with("::"));
}

// Every named directive that covers the target is a prefix of it, so the longer one is the more
// specific. For "zelk_core=debug,warn" and zelk_core::service, the bare level has length 0 and
// loses to length 9, although it comes later.
LogLevel level_for(const std::vector<Directive>& directives, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& d : directives) {
    if (!d.target.empty() && !covers(d.target, target)) continue;
    // Later directives of the same specificity win, as a user writing "info,debug" expects.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best ? best->level : LogLevel::Off;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return spdlog::level::trace;
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warn:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Off:
      break;
  }
  return spdlog::level::off;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return LogLevel::Trace;
    case spdlog::level::debug:
      return LogLevel::Debug;
    case spdlog::level::info:
      return LogLevel::Info;
    case spdlog::level::warn:
      return LogLevel::Warn;
    // LogLevel has nothing above Error, so spdlog's critical records are shown as errors.
    default:
      return LogLevel::Error;
  }
}

// Formats every record itself and hands the line to write_line, so log lines share the
// protocol lines' lock and are never split.
class LineSink final : public spdlog::sinks::sink {
 public:
  explicit LineSink(bool colour) : colour_(colour) {}
  // Loggers on several threads call this at once. The sink needs no lock of its own, since its one
  // field is constant and write_line takes the output lock.
  void log(const spdlog::details::log_msg& msg) override {
    write_line(format_log_line(msg.time, from_spdlog(msg.level),
                               std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                               std::string_view(msg.payload.data(), msg.payload.size()), colour_));
  }
  // Nothing is buffered in the sink: log() has already handed over each line.
  void flush() override {}
  // Patterns and formatters set through spdlog are ignored, so they cannot change the line format
  // or bring back unescaped line breaks.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  const bool colour_;
};

struct LogState {
  // Guards `loggers`. The directives and the sink are set before state() first returns and are
  // only read afterwards.
  std::mutex mutex;
  std::vector<Directive> directives;
  std::shared_ptr<LineSink> sink;
  // The transparent comparison lets find() take a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed, like the output it writes to: threads may still log during exit.
LogState& state() {
  // Initialisation of a local static runs once even when threads race, so the environment is read
  // a single time and later changes to it have no effect.
  static LogState* s = [] {
    auto* st = new LogState;
    const char* env = std::getenv("ZELK_LOG");
    auto parsed = parse_filter(env ? env : "");
    st->directives = parsed ? std::move(*parsed) : std::vector<Directive>{{"", LogLevel::Info}};
    const char* no_colour = std::getenv("NO_COLOR");
    st->sink = std::make_shared<LineSink>(!(no_colour && *no_colour));
    return st;
  }();
  return *s;
}

// The caller must hold st.mutex; otherwise two threads could each make a logger for one target or
// change the map during a lookup.
std::shared_ptr<spdlog::logger> logger_locked(LogState& st, std::string_view target) {
  if (auto it = st.loggers.find(target); it != st.loggers.end()) return it->second;
  auto made = std::make_shared<spdlog::logger>(std::string(target), st.sink);
  // The level is fixed here, before the logger is shared, so the filter is not searched again for
  // each record.
  made->set_level(to_spdlog(level_for(st.directives, target)));
  st.loggers.emplace(std::string(target), made);
  return made;
}

}  // namespace

void init_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    LogState& st = state();
    std::shared_ptr<spdlog::logger> host;
    {
      std::lock_guard lock(st.mutex);
      host = logger_locked(st, "zelk_host");
    }
    spdlog::set_default_logger(std::move(host));
  });
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  // This must come before the lock below: the first call takes the same mutex inside, and a thread
  // that already held it would block on itself.
  init_logging();
  LogState& st = state();
  std::lock_guard lock(st.mutex);
  return logger_locked(st, target);
}

LogLevel filter_level(std::string_view filter, std::string_view target) {
  auto parsed = parse_filter(filter);
  if (!parsed) return level_for({{"", LogLevel::Info}}, target);
  return level_for(*parsed, target);
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message, bool colour) {
  // Indexed by LogLevel, so the order must follow the enum from Trace (0) to Error (4). Names are
  // padded to five characters to keep the targets aligned.
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  static constexpr const char* kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                             "\x1b[31m"};
  // Off has the value 5, one past the end of both tables, so it is shown as Error.
  const auto index = static_cast<std::size_t>(level == LogLevel::Off ? LogLevel::Error : level);

  std::string line =
      text::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(time),
                           text::FractionDigits::Micros, text::UtcSuffix::Z);
  line += ' ';
  if (colour) line += kColours[index];
  line += kNames[index];
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += ": ";
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace zelk::runtime
