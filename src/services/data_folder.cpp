#include "services/data_folder.h"

#include <unistd.h>

#include <charconv>

#include "platform/regular_file.h"
#include "runtime/files.h"

namespace zelk::services {
namespace {

// A process id is at most a few digits; anything longer is not a record of ours.
constexpr std::size_t kHolderRecordBytes = 32;

std::string holder_of(const std::filesystem::path& folder) {
  auto head = platform::read_regular_file_head(folder / kHolderFile, kHolderRecordBytes);
  long pid = 0;
  if (head) {
    const std::string& text = head->bytes;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error == std::errc() && pid > 0 && (end == text.data() + text.size() || *end == '\n')) {
      return "zelk-host process " + std::to_string(pid);
    }
  }
  return "another zelk-host";
}

}  // namespace

DataFolderClaim claim_data_folder(const std::filesystem::path& folder) {
  DataFolderClaim claim;
  auto locked = platform::try_lock_folder(folder);
  if (!locked) return claim;
  if (!*locked) {
    claim.holder = holder_of(folder);
    return claim;
  }
  claim.lock = std::move(**locked);
  // Only for naming the holder to a host that finds the folder taken: a failed write leaves
  // that host saying "another zelk-host".
  (void)runtime::write_file_atomic(folder / kHolderFile, std::to_string(::getpid()) + "\n", 0600);
  return claim;
}

}  // namespace zelk::services
