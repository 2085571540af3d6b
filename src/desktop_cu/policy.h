#pragma once
// The stored desktop-control policy: off unless a readable record says otherwise, kept in
// the `app_state` row "desktop_cu_v1" and loaded afresh by every method.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::core {
class CoreService;
}

namespace zelk::desktop_cu {

inline constexpr std::string_view kPolicyKey = "desktop_cu_v1";

struct DesktopCuState {
  bool enabled = false;
  std::vector<std::string> allowlist;
  std::vector<std::string> denylist;
  bool observe_only = true;
  std::string updated_at;
};

// The denylist of a record that has none: the credential prompts and lock screens.
std::vector<std::string> default_desktop_cu_denylist();
DesktopCuState default_desktop_cu_state();

// The record's compact JSON, keys in field order.
std::string write_desktop_cu_state(const DesktopCuState& state);
// The default state when the text is not a readable record.
DesktopCuState read_desktop_cu_state(std::string_view text);

DesktopCuState load_desktop_cu_state(core::CoreService& core);
// Succeeds without effect when no store is attached; else the store's error text.
std::expected<void, std::string> save_desktop_cu_state(core::CoreService& core,
                                                       const DesktopCuState& state);

// Held by every change from its load to its save, so two changes at once both land.
std::mutex& policy_change_mutex();

// The program file name: the text after the last "/" or "\".
std::string_view process_basename(std::string_view image_path);
// An entry matches when the ASCII-lower-cased basename contains it, lower-cased as well.
bool process_matches_list(const std::vector<std::string>& list, std::string_view basename);

std::string now_rfc3339();

}  // namespace zelk::desktop_cu
