#pragma once
// A fake `adb` first on PATH: `devices -l` prints a canned listing, `start-server` succeeds,
// and `-s <serial> exec-out screencap -p` prints a small PNG for the serials that can
// capture, failing for the others. Every run appends its arguments to a log.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace zelk::host_tools::testing {

// The PNG signature and an empty IHDR-less body: what matters is that it is binary.
inline const std::string kFakePng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18);

class FakeAdb {
 public:
  explicit FakeAdb(const std::string& devices_output, const std::string& capturing = "",
                   int devices_exit = 0) {
    const auto dir = folder_.path();
    write(dir / "devices.txt", devices_output);
    write(dir / "shot.png", kFakePng);
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "echo \"$*\" >> '" << (dir / "calls.log").string() << "'\n"
           << "case \"$1\" in\n"
           << "  devices) cat '" << (dir / "devices.txt").string() << "'; exit " << devices_exit
           << " ;;\n"
           << "  start-server) exit 0 ;;\n"
           << "  -s) if [ \"$2\" = '" << capturing << "' ]; then cat '"
           << (dir / "shot.png").string() << "'; exit 0; fi\n"
           << "      echo 'error: device offline' >&2; exit 1 ;;\n"
           << "esac\n"
           << "exit 2\n";
    write(dir / "adb", script.str());
    std::filesystem::permissions(dir / "adb", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeAdb() { setenv("PATH", old_path_.c_str(), 1); }

  std::vector<std::string> calls() const {
    std::ifstream in(folder_.path() / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  zelk::testing::TempFolder folder_;
  std::string old_path_;
};

// PATH without any adb on it, for the length of a test.
class NoAdb {
 public:
  NoAdb() {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", folder_.path().c_str(), 1);
  }
  ~NoAdb() { setenv("PATH", old_path_.c_str(), 1); }

 private:
  zelk::testing::TempFolder folder_;
  std::string old_path_;
};

}  // namespace zelk::host_tools::testing
