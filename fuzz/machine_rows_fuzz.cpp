// libFuzzer target for lines that local programs print (built by scripts/fuzz): the isolated
// runner's answer lines, `adb devices -l` rows and the kernel's listening-socket tables. The
// whole input is each in turn. No reader may crash; a runner answer read must be written and
// read back unchanged, each device keeps its serial and state, and each socket row its address
// and inode.
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop_cu/runner_client.h"
#include "fail.h"
#include "host_tools/adb.h"
#include "platform/listening_sockets.h"

namespace {

using zelk::fuzzing::fail;
namespace desktop_cu = zelk::desktop_cu;

bool same(const desktop_cu::RunnerResponse& a, const desktop_cu::RunnerResponse& b) {
  return a.id == b.id && a.ok == b.ok && a.result == b.result && a.error == b.error &&
         a.pong == b.pong;
}

void check_runner_line(std::string_view text) {
  auto response = desktop_cu::parse_runner_response(text);
  if (!response) {
    if (!response.error().starts_with("parse agent-runner: ")) fail("a refusal", response.error());
    return;
  }
  const std::string written = desktop_cu::write_runner_response(*response);
  auto again = desktop_cu::parse_runner_response(written);
  if (!again) fail("a written answer that cannot be read", again.error());
  if (!same(*again, *response)) fail("an answer changed by its round trip", written);
}

void check_adb_rows(std::string_view text) {
  for (const auto& device : zelk::host_tools::parse_adb_devices(text)) {
    if (device.id.empty() || device.state.empty()) fail("a device without serial or state", text);
    if (device.id.find('\n') != std::string::npos) fail("a serial across lines", device.id);
  }
}

void check_socket_rows(const std::string& text) {
  for (bool ipv6 : {false, true}) {
    for (const auto& row : zelk::platform::parse_listening_rows(text, ipv6)) {
      if (row.local.empty() || row.inode.empty()) fail("a socket row without address", text);
      if (row.local.find(':') == std::string::npos) fail("an address without a port", row.local);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_runner_line(text);
  check_adb_rows(text);
  check_socket_rows(text);
  return 0;
}
