#pragma once
// A private X session for a test: Xvfb on a display it picks itself (-displayfd), a private
// session bus (which starts the accessibility bus on demand) and the probe window, each in
// a process group of its own that ends with the session.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::desktop_cu::testing {

// A program whose first line of output the test reads; standard error goes to /dev/null.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv,
                    const std::vector<std::pair<std::string, std::string>>& env);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The first line it writes, without its "\n"; none when it ends or 30 seconds pass first.
  std::optional<std::string> first_line();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int out_ = -1;
};

// The button of the probe window, in root-window pixels.
struct ButtonBox {
  int x = 0, y = 0, width = 0, height = 0;
};

class XSession {
 public:
  XSession();
  ~XSession();
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }
  const ButtonBox& button() const { return button_; }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_}};
  }

 private:
  std::unique_ptr<BackgroundProgram> xvfb_;
  std::unique_ptr<BackgroundProgram> bus_daemon_;
  std::unique_ptr<BackgroundProgram> window_;
  std::string display_;
  std::string bus_;
  ButtonBox button_;
  bool ready_ = false;
};

}  // namespace zelk::desktop_cu::testing
