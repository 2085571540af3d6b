/*
 * Turns a bridge error into display text by putting a prefix chosen by its kind before the detail.
 */
#include "browser/bridge_error.h"

namespace zelk::browser {

std::string BridgeError::display() const {
  switch (kind) {
    case BridgeErrorKind::WebView2:
      return "WebView2 error: " + detail;
    case BridgeErrorKind::Automation:
      return "Automation error: " + detail;
    case BridgeErrorKind::Navigation:
      return "Navigation error: " + detail;
    case BridgeErrorKind::Io:
      return "IO error: " + detail;
    case BridgeErrorKind::Internal:
      // Leaves the switch for the final return, which also serves a value outside the enumerators.
      break;
  }
  return "Internal error: " + detail;
}

}  // namespace zelk::browser
