/*
 * Gives a fixed answer without looking at the system.
 */
#include "platform/webview_runtime.h"

namespace zelk::platform {

bool webview_runtime_installed() {
  return false;
}

}  // namespace zelk::platform
