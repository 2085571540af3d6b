#pragma once
// What the command line asks of the program. The front end starts it with no argument; a
// person may ask for the version or a short usage. Every other argument is ignored.

namespace zelk::host {

enum class CommandLineAsk { Host, Daemon, Version, Help };

// An argument exactly "--version" or "--help" answers at once and starts nothing, so it wins
// over "--daemon"; each is looked for among every argument, the program path included.
CommandLineAsk read_command_line(int argc, char** argv);

// Writes the version line, or the usage, to standard output and waits until it is out.
void print_version();
void print_help();

}  // namespace zelk::host
