#pragma once
// The device's identity: its id and enabled flag as files of the cloud-device folder, its
// secret in the credential store, its names and the constants it sends to the cloud.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_state/state.h"

namespace zelk::cloud_device {

inline constexpr std::string_view kPlatform = "linux";
inline constexpr int kMobileProtocol = 2;
// Where the secret lives; an older host kept it in clear in kLegacySecretFile.
inline constexpr std::string_view kSecretCredentialId = "cloud_device_secret";
inline constexpr std::string_view kIdFile = "cloud-device-id.txt";
inline constexpr std::string_view kLegacySecretFile = "cloud-device-secret.txt";
inline constexpr std::string_view kEnabledFile = "cloud-device-enabled.txt";
// A stored secret shorter than this counts as none.
inline constexpr std::size_t kMinSecretBytes = 16;

std::string app_version();
nlohmann::json capability_list();
// {appVersion, capabilities, mobileProtocol, platform}
nlohmann::json build_device_descriptor(std::string_view version);

// The trimmed text of a UTF-8 file; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path);
bool parse_enabled_flag(std::string_view text);
void write_cloud_device_enabled(const std::filesystem::path& folder, bool enabled);

std::string load_or_create_device_id(const std::filesystem::path& folder);
// A new id; the stored secret goes with the old one.
std::string rotate_device_id(const std::filesystem::path& folder, agent_state::AgentHostState& state);

// The stored secret when at least kMinSecretBytes after trimming. A secret an older host left
// in the clear file moves into the credential store first, and the file goes.
std::optional<std::string> read_device_secret(const std::filesystem::path& folder,
                                              agent_state::AgentHostState& state);
void write_device_secret(agent_state::AgentHostState& state, std::string_view secret);

// "Linux · " and the machine's name up to its first ".".
std::string device_display_name();

// The member's session token, none when absent or empty.
std::optional<std::string> load_membership_token(agent_state::AgentHostState& state);

}  // namespace zelk::cloud_device
