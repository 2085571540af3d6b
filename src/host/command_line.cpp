/*
 * Turns the arguments into one choice for the start-up code and prints the two texts that answer
 * without starting the host. Both texts begin with the same version line.
 */
#include "host/command_line.h"

#include <string>
#include <string_view>

#include "runtime/stdout_writer.h"
#include "version.h"

namespace zelk::host {
namespace {

// Compares whole arguments, so "--version=1" does not count as "--version".
bool has_argument(int argc, char** argv, std::string_view wanted) {
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == wanted) return true;
  }
  return false;
}

std::string version_line() {
  return std::string("zelk-host ") + kVersion;
}

}  // namespace

CommandLineAsk read_command_line(int argc, char** argv) {
  // The order of these tests is the precedence: "--help --version" prints the version, wherever
  // the two stand.
  if (has_argument(argc, argv, "--version")) return CommandLineAsk::Version;
  if (has_argument(argc, argv, "--help")) return CommandLineAsk::Help;
  if (has_argument(argc, argv, "--daemon")) return CommandLineAsk::Daemon;
  return CommandLineAsk::Host;
}

void print_version() {
  runtime::write_line(version_line());
  // Lines leave on the writer's own thread, and the program returns right after this call, so
  // without the wait the process could end before the line is out.
  runtime::flush_output();
}

void print_help() {
  runtime::write_lines(
      version_line() +
      "\n"
      "Usage: zelk-host [--daemon | --version | --help]    (other arguments are ignored)\n"
      "Without one of these it is the host a front end starts: it speaks one JSON object per\n"
      "line on standard input and output (PROTOCOL.md) and keeps its data under\n"
      "$XDG_CONFIG_HOME/zelk (README.md).\n"
      "  --daemon   run the automations daemon instead\n"
      "  --version  print the version and exit\n"
      "  --help     print this text and exit\n");
  runtime::flush_output();
}

}  // namespace zelk::host
