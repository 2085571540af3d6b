#pragma once
// Stand-ins for `systemctl --user` and `crontab` that keep their state in the fakes' folder,
// so tests of the per-user start never touch the real user manager or crontab.
#include <string>

#include "support/fake_program.h"

namespace zelk::testing {

// A user manager that answers, remembers enabled units in "<unit>.enabled" files, and fails
// `enable` with `enable_error` on standard error when that is not empty.
inline void add_systemctl_user(FakePrograms& fakes, const std::string& enable_error = "") {
  std::string body = R"sh(unit="$FAKE_DIR/$4.enabled"
case "$2" in
  show-environment|daemon-reload) exit 0 ;;
  is-enabled) [ -f "$FAKE_DIR/$3.enabled" ] && exit 0; exit 1 ;;
  disable)
    [ -f "$unit" ] || { echo "Unit file $4 does not exist." >&2; exit 1; }
    rm -f "$unit"; exit 0 ;;
  enable)
)sh";
  if (!enable_error.empty()) {
    body += "    printf '%s' '" + enable_error + "' >&2; exit 1 ;;\n";
  } else {
    body += "    : > \"$unit\"; exit 0 ;;\n";
  }
  body += "esac\nexit 1";
  fakes.add({.name = "systemctl", .body = body});
}

// A machine without a user manager: every systemctl call fails.
inline void add_systemctl_without_user_manager(FakePrograms& fakes) {
  fakes.add(
      {.name = "systemctl", .err = "Failed to connect to bus: No medium found\n", .exit_code = 1});
}

// A crontab whose table is "$FAKE_DIR/crontab.txt"; without that file the user has none.
inline void add_crontab(FakePrograms& fakes) {
  fakes.add({.name = "crontab", .body = R"sh(tab="$FAKE_DIR/crontab.txt"
if [ "$1" = "-l" ]; then
  [ -f "$tab" ] || { echo "no crontab for $(id -un)" >&2; exit 1; }
  cat "$tab"; exit 0
fi
cp "$1" "$tab"; exit 0)sh"});
}

}  // namespace zelk::testing
