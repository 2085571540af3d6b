// libFuzzer target for the readers of the user's SSH files (built by scripts/fuzz): the client
// configuration with its Include files, the known_hosts lookup and the host key check, which
// read known_hosts alike. HOME is a folder of the harness's own, so "~/" and the known_hosts
// file never reach the real one.
// The input up to its first NUL is the configuration and the known_hosts text; what follows
// is the file the configuration may include as "inc".
#include <libssh2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fail.h"
#include "ssh/config_reader.h"
#include "ssh/host_keys.h"
#include "ssh/known_hosts.h"
#include "ssh/known_hosts_file.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
namespace ssh = zelk::ssh;

fs::path home;
LIBSSH2_SESSION* session = nullptr;

using zelk::fuzzing::fail;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// A refused configuration names the line at fault, and that line exists.
void check_refusal(const std::string& error, std::string_view text) {
  const auto at = error.find(" line ");
  if (at == std::string::npos) fail("config error without a line", error);
  std::size_t line = 0;
  for (std::size_t i = at + 6; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) {
    line = line * 10 + static_cast<std::size_t>(error[i] - '0');
  }
  if (line == 0 || line > line_count(text)) fail("config error names no line of the text", error);
}

void check_hosts(const std::vector<ssh::SshConfigHost>& hosts) {
  for (const auto& host : hosts) {
    if (host.patterns.empty()) fail("host block without patterns", "");
    for (const auto& pattern : host.patterns) {
      if (pattern.empty()) fail("empty host pattern", "");
      for (char c : pattern) {
        if (zelk::text::is_ascii_space(c)) fail("host pattern with a space", pattern);
      }
    }
  }
}

void check_config(std::string_view text, std::string_view included) {
  auto hosts = ssh::parse_ssh_config_text(text);
  if (!hosts) {
    check_refusal(hosts.error().to_string(), text);
  } else {
    check_hosts(*hosts);
  }

  // The same text as a file that may include the second part: its own blocks come first and
  // are the same; a fault in it is the same fault. Its own blocks are those read with no
  // Include followed (the text's own may name files of this machine by their full paths).
  const fs::path config = home / "config";
  write_file(config, text);
  write_file(home / "inc", included);
  auto from_file = ssh::parse_ssh_config_file(config);
  // A file is UTF-8 text; given as text, the same bytes are read as they are.
  if (!zelk::text::is_valid_utf8(text)) {
    if (from_file) fail("a file that is not UTF-8 was read", text);
    if (!from_file.error().to_string().ends_with(": stream did not contain valid UTF-8")) {
      fail("a file that is not UTF-8 refused for another reason", from_file.error().to_string());
    }
    return;
  }
  if (hosts.has_value() != from_file.has_value()) fail("file and text disagree", text);
  if (!hosts) {
    if (from_file.error().to_string() != hosts.error().to_string()) {
      fail("file and text refuse differently", from_file.error().to_string());
    }
    return;
  }
  check_hosts(*from_file);
  const auto own = ssh::parse_ssh_config(text, std::nullopt, ssh::kMaxIncludeDepth);
  if (!own) fail("text refused without its includes", own.error().to_string());
  if (hosts->size() < own->size()) fail("text lost blocks", text);
  if (from_file->size() < own->size()) fail("file lost blocks", text);
  for (std::size_t i = 0; i < own->size(); ++i) {
    const auto block = ssh::config_host_json((*own)[i]);
    if (ssh::config_host_json((*hosts)[i]) != block) fail("text block differs", text);
    if (ssh::config_host_json((*from_file)[i]) != block) fail("file block differs", text);
  }
}

void check_known_hosts(std::string_view text) {
  const auto entries = ssh::parse_known_hosts(text);
  for (const auto& entry : entries) {
    if (entry.hosts.empty() || entry.key_type.empty()) fail("empty known_hosts field", text);
    for (const auto* field : {&entry.hosts, &entry.key_type}) {
      if (field->find_first_of(" \t\n") != std::string::npos) fail("field with a blank", *field);
    }
    const auto& print = entry.key_fingerprint;
    if (print.size() != 20 || !print.starts_with("fnv:") ||
        print.find_first_not_of("0123456789abcdef", 4) != std::string::npos) {
      fail("bad fingerprint", print);
    }
  }

  // Every plainly named entry is found by the lookup under its first name, as a match or as
  // revoked; a match's key is never one a "@revoked" line lists, since a connect refuses it.
  const auto revoked = ssh::revoked_keys(ssh::read_known_hosts_lines(text));
  std::error_code ignored;
  fs::create_directories(home / ".ssh", ignored);
  write_file(home / ".ssh" / "known_hosts", text);
  std::size_t looked = 0;
  for (const auto& entry : entries) {
    if (entry.hosts.starts_with("|1|") || ++looked > 4) continue;
    const std::string first = entry.hosts.substr(0, entry.hosts.find(','));
    const std::string host(zelk::text::trim_whitespace(first));
    auto check = ssh::lookup_known_host(host);
    if (!check) fail("lookup failed", check.error().to_string());
    if (check->known != !check->matches.empty()) fail("known without a match", host);
    bool found = false;
    for (const auto* list : {&check->matches, &check->revoked}) {
      for (const auto& match : *list) {
        found = found || (match.hosts == entry.hosts && match.key_type == entry.key_type &&
                          match.key_fingerprint == entry.key_fingerprint);
      }
    }
    if (!found) fail("listed host not found", host);
  }
  // The entries are the lines, one for one.
  const auto lines = ssh::read_known_hosts_lines(text);
  if (lines.size() != entries.size()) fail("entries are not the lines", text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.marker == ssh::KnownHostsMarker::revoked || line.hosts.starts_with("|1|")) continue;
    const auto key = zelk::text::base64_decode(line.key_text);
    if (!key || std::ranges::find(revoked, *key) == revoked.end()) continue;
    // This line's key is revoked: no lookup may list it as a match.
    const std::string first(
        zelk::text::trim_whitespace(line.hosts.substr(0, line.hosts.find(','))));
    auto check = ssh::lookup_known_host(first);
    if (!check) fail("lookup failed", check.error().to_string());
    for (const auto& match : check->matches) {
      if (match.hosts == entries[i].hosts && match.key_fingerprint == entries[i].key_fingerprint) {
        fail("a revoked key listed as known", first);
      }
    }
    break;  // one such line an input is enough
  }
}

struct KeyType {
  const char* name;
  int bit;
};
constexpr KeyType kKeyTypes[] = {
    {"ssh-rsa", LIBSSH2_KNOWNHOST_KEY_SSHRSA},
    {"ssh-dss", LIBSSH2_KNOWNHOST_KEY_SSHDSS},
    {"ecdsa-sha2-nistp256", LIBSSH2_KNOWNHOST_KEY_ECDSA_256},
    {"ecdsa-sha2-nistp384", LIBSSH2_KNOWNHOST_KEY_ECDSA_384},
    {"ecdsa-sha2-nistp521", LIBSSH2_KNOWNHOST_KEY_ECDSA_521},
    {"ssh-ed25519", LIBSSH2_KNOWNHOST_KEY_ED25519},
};

// The text as known_hosts: any verdict on any key; then a key the host trusted (its line
// appended as the writer writes it) is a match, whatever the lines before it say.
void check_host_keys(std::string_view text) {
  if (text.size() < 4) return;
  const auto tail = text.substr(text.size() - 4);
  const KeyType& type = kKeyTypes[static_cast<unsigned char>(tail[0]) % std::size(kKeyTypes)];
  // A name a connect can reach: letters, digits, dots and dashes, with a port when not 22.
  std::string host;
  for (char c : text.substr(0, std::min<std::size_t>(text.size(), 12))) {
    const auto u = static_cast<unsigned char>(c);
    host += "abcdefghijklmnopqrstuvwxyz0123456789.-"[u % 38];
  }
  const unsigned port =
      static_cast<unsigned char>(tail[1]) * 256u + static_cast<unsigned char>(tail[2]);
  const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
  // libssh2 drops a line whose key is shorter than a real one (an Ed25519 blob is 51 bytes).
  std::string blob(text.substr(0, text.size() / 3));
  blob.resize(std::max<std::size_t>(blob.size(), 51), 'k');

  (void)ssh::known_hosts_verdict(session, text, name, blob, type.bit);
  std::string trusted(text);
  if (!trusted.empty() && trusted.back() != '\n') trusted += '\n';
  trusted += ssh::known_hosts_line(name, type.name, blob);
  const auto verdict = ssh::known_hosts_verdict(session, trusted, name, blob, type.bit);
  if (!verdict) fail("known hosts unavailable", "");
  if (*verdict != LIBSSH2_KNOWNHOST_CHECK_MATCH) {
    fail("trusted key not matched", ssh::known_hosts_line(name, type.name, blob));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/zelk-fuzz-ssh-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  home = folder;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  });
  setenv("HOME", folder, 1);
  unsetenv("USERPROFILE");
  if (libssh2_init(0) != 0) std::abort();
  session = libssh2_session_init();
  if (session == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view included =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  check_config(text, included);
  check_known_hosts(text);
  check_host_keys(text);
  return 0;
}
