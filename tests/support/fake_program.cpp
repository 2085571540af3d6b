#include "support/fake_program.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelk::testing {
namespace {

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

FakePrograms::FakePrograms(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path FakePrograms::add(const FakeProgramSpec& spec) {
  const auto base = folder_ / spec.name;
  write_file(base.string() + ".out", spec.out);
  write_file(base.string() + ".err", spec.err);
  const auto args = shell_quoted(base.string() + ".args");
  std::ostringstream script;
  // The test may hand the program a PATH without the usual tools. The arguments are
  // recorded before the process id, so a test that sees the id (and may kill the run at
  // once) sees this run's complete arguments. Only shell builtins run before the id is
  // written: a test with a short time-out still finds it.
  script << "#!/bin/sh\nPATH=/usr/bin:/bin:$PATH\n"
         << ": > " << args << "\n"
         << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << args << "; done\n"
         << "echo $$ > " << shell_quoted(base.string() + ".pid") << "\n"
         << "cat " << shell_quoted(base.string() + ".out") << "\n"
         << "cat " << shell_quoted(base.string() + ".err") << " >&2\n";
  if (spec.sleep_seconds) script << "sleep " << *spec.sleep_seconds << "\n";
  if (!spec.body.empty()) {
    script << "FAKE_DIR=" << shell_quoted(folder_.string()) << "\n" << spec.body << "\n";
  }
  script << "exit " << spec.exit_code << "\n";
  write_file(base, script.str());
  ::chmod(base.c_str(), 0755);
  return base;
}

std::string FakePrograms::path_env() const {
  const char* path = std::getenv("PATH");
  return folder_.string() + ":" + (path ? path : "/usr/bin:/bin");
}

std::optional<std::vector<std::string>> FakePrograms::last_args(const std::string& name) const {
  std::ifstream in(folder_ / (name + ".args"));
  if (!in) return std::nullopt;
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

std::optional<int> FakePrograms::last_pid(const std::string& name) const {
  std::ifstream in(folder_ / (name + ".pid"));
  int pid = 0;
  if (!(in >> pid)) return std::nullopt;
  return pid;
}

}  // namespace zelk::testing
