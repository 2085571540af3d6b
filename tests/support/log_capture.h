#pragma once
// Collects the log lines this test process writes from now on, in a file of its own: for
// tests of what is logged and what is kept out of the log. Loggers made before keep the
// level they were made with (the default one here).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runtime/logging.h"
#include "runtime/stdout_writer.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::testing {

class LogCapture {
 public:
  LogCapture() : file_(folder_.path() / "log") {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    unsetenv("ZELK_LOG");
    setenv("NO_COLOR", "1", 1);
    runtime::redirect_output_for_tests(fd_);
    runtime::init_logging();
  }
  ~LogCapture() {
    runtime::redirect_output_for_tests(1);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What has been logged so far, without colours, which stay on when logging was set up
  // earlier in the process.
  std::string text() const {
    runtime::flush_output();
    const std::string raw = read_file_bytes(file_);
    std::string plain;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\x1b') {
        plain += raw[i];
        continue;
      }
      i = raw.find('m', i);
      if (i == std::string::npos) break;
    }
    return plain;
  }

 private:
  TempFolder folder_;
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace zelk::testing
