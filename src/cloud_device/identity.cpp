/*
 * Keeps the id and the enabled flag as one-line files in a folder the caller passes in, and the
 * secret in the host's credential store. Reads go through one trimming, UTF-8-checking reader, so
 * a missing, blank or undecodable file leads to the same path as a first use. An id is made on
 * first demand and stays until it is rotated, which also drops the secret that belonged to it. The
 * remaining functions supply the fixed facts, display name and session token that reports and the
 * link start from.
 */
#include "cloud_device/identity.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "agent_state/membership_access.h"
#include "credentials/kind.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "runtime/logging.h"
#include "text/utf8.h"
#include "text/uuid.h"
#include "version.h"

namespace zelk::cloud_device {
namespace {

// Reading, making and replacing the id take turns: two first uses at once (a status request
// and the link's first report, say) would otherwise each make an id, and one of them would be
// answered while the file keeps the other.
std::mutex& device_id_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The id is the device's identity towards the cloud: the user's alone.
void write_text_file(const std::filesystem::path& path, std::string_view content) {
  (void)runtime::write_file_atomic(path, content, 0600);
}

std::string machine_name_for_display() {
  if (const char* env = std::getenv("HOSTNAME"); env && text::is_valid_utf8(env)) return env;
  std::array<char, 256> buffer{};
  // One byte is held back and the buffer starts zeroed, so the text stays terminated even when a
  // long name is cut without its own terminator.
  if (gethostname(buffer.data(), buffer.size() - 1) == 0 &&
      text::is_valid_utf8(std::string_view(buffer.data()))) {
    return std::string(buffer.data());
  }
  return "pc";
}

}  // namespace

std::string app_version() {
  return kVersion;
}

nlohmann::json capability_list() {
  return nlohmann::json::array({"agent", "terminal", "multi_workspace", "multi_terminal",
                                "approvals", "pair_code", "projection_vt_preview",
                                "progress_mirror", "cli_session_agents"});
}

nlohmann::json build_device_descriptor(std::string_view version) {
  return nlohmann::json{{"appVersion", version},
                        {"capabilities", capability_list()},
                        {"mobileProtocol", kMobileProtocol},
                        {"platform", kPlatform}};
}

std::optional<std::string> read_trimmed_file(const std::filesystem::path& path) {
  // Ids, flags and a repository's HEAD are one short line; a workspace may hold anything
  // under those names.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  auto text = platform::read_carried_file(path, kMaxBytes);
  // The text ends up in JSON, and nlohmann's dump throws on invalid UTF-8 by default, so such a
  // file is treated as absent here.
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return std::string(text::trim_whitespace(*text));
}

// The match is exact and case-sensitive, so "1" is on while "0", "TRUE", "on" and an empty text
// are off. Surrounding whitespace is not handled here; trim the text first.
bool parse_enabled_flag(std::string_view text) {
  return text == "1" || text == "yes" || text == "true";
}

void write_cloud_device_enabled(const std::filesystem::path& folder, bool enabled) {
  write_text_file(folder / kEnabledFile, enabled ? "1" : "0");
}

std::string load_or_create_device_id(const std::filesystem::path& folder) {
  std::lock_guard lock(device_id_mutex());
  // A file holding nothing but whitespace trims to empty and is replaced like a missing one, so an
  // empty id is not returned from the file.
  if (auto stored = read_trimmed_file(folder / kIdFile); stored && !stored->empty()) {
    return *stored;
  }
  std::string id = text::Uuid::new_v4().to_string();
  write_text_file(folder / kIdFile, id);
  return id;
}

std::string rotate_device_id(const std::filesystem::path& folder,
                             agent_state::AgentHostState& state) {
  // The mutex is not recursive, so load_or_create_device_id must not be called while it is held.
  std::lock_guard lock(device_id_mutex());
  std::string id = text::Uuid::new_v4().to_string();
  write_text_file(folder / kIdFile, id);
  (void)state.lock_credentials()->delete_credential(kSecretCredentialId);
  // The clear file has to go as well: read_device_secret would otherwise move the old secret back
  // into the store under the new id. The error_code overload keeps an already missing file from
  // throwing.
  std::error_code ignored;
  std::filesystem::remove(folder / kLegacySecretFile, ignored);
  return id;
}

std::optional<std::string> read_device_secret(const std::filesystem::path& folder,
                                              agent_state::AgentHostState& state) {
  const auto legacy = folder / kLegacySecretFile;
  if (auto old = read_trimmed_file(legacy)) {
    // Moved once: the store keeps it sealed, and the clear copy goes only once it is there.
    bool moved = old->size() < kMinSecretBytes;
    // A leftover under 16 bytes counts as moved without being stored, so a 10-byte text is just
    // deleted while a 16-byte one goes to the store first. If the store refuses it, the file stays
    // and the next call tries again.
    if (!moved) {
      moved = state.lock_credentials()
                  ->put_credential(kSecretCredentialId, credentials::CredentialKind::generic,
                                   "Cloud device secret", *old)
                  .has_value();
    }
    if (moved) {
      std::error_code ignored;
      std::filesystem::remove(legacy, ignored);
    } else {
      runtime::logger("zelk_host::cloud_device")->warn("device secret not moved to the store");
    }
  }
  // The answer comes from the store alone, so a secret that could not be moved is not returned
  // from the clear file.
  auto secret = state.lock_credentials()->get_credential_secret(kSecretCredentialId);
  if (!secret) return std::nullopt;
  std::string trimmed(text::trim_whitespace(*secret));
  // The length is checked again after trimming, because write_device_secret stores what it is
  // given without checking it.
  if (trimmed.size() < kMinSecretBytes) return std::nullopt;
  return trimmed;
}

void write_device_secret(agent_state::AgentHostState& state, std::string_view secret) {
  (void)state.lock_credentials()->put_credential(
      kSecretCredentialId, credentials::CredentialKind::generic, "Cloud device secret", secret);
}

std::string device_display_name() {
  std::string name = machine_name_for_display();
  // Cuts the domain off: "box.lan" becomes "box", and a name without a dot stays whole.
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return "Linux \u00b7 " + name;
}

std::optional<std::string> load_membership_token(agent_state::AgentHostState& state) {
  auto token = agent_state::membership_token(state);
  if (!token || token->empty()) return std::nullopt;
  return token;
}

}  // namespace zelk::cloud_device
