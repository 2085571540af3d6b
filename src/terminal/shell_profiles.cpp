/*
 * Collects the shells this machine can start as profiles, marks one as the default and turns the
 * result into JSON. discover_shell_profiles gathers candidates in order of preference, and that
 * order matters twice: the first profile with a given id wins, and the first profile left is the
 * fallback default. WSL distributions come from running wsl.exe, whose output passes through
 * decode_wsl_output, parse_wsl_distributions and distro_slug to become names and ids. A failure of
 * that run ends up as a warning beside the other profiles, so one broken source does not hide the
 * rest.
 */
#include "terminal/shell_profiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/child_process.h"
#include "platform/executables.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::terminal {
namespace {

// Sets the deadline given to run_child, so that a wsl.exe that hangs costs a bounded wait and a
// warning.
constexpr auto kWslListTimeout = std::chrono::seconds(3);
constexpr std::uint64_t kWslOutputLimit = 1 << 20;

// Answers the character tables used by distro_slug, or null when the C.UTF-8 locale cannot be
// loaded. The lookup runs once per process and its outcome, null included, is kept.
const std::ctype<wchar_t>* unicode_ctype() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      // Static because use_facet gives a reference into the locale: the facet pointer stays valid
      // only while some locale still holds it.
      static const std::locale loc("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(loc);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return facet;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The fixed id makes every pwsh found, as login shell, listed shell or on PATH, collapse into one
// profile when ids are compared.
ShellProfile powershell7_profile(std::string executable) {
  return {"powershell-7",
          "PowerShell 7",
          ShellKind::powershell(),
          std::move(executable),
          {},
          std::nullopt,
          ShellProfileSource::StandardInstall,
          false};
}

// A shell of this machine named by its path; its kind is whatever its name parses to,
// so that the kind's name reads back to the same kind.
ShellProfile profile_for_shell(const std::string& path, ShellProfileSource source) {
  // For example, /usr/bin/fish gets the id and label "fish" and a Custom kind holding "fish",
  // while /bin/bash gets the id "bash" and the GitBash kind.
  const std::string name = file_name(path);
  if (name == "pwsh") return powershell7_profile(path);
  return {
      text::ascii_lower(name), name, parse_shell_kind(name), path, {}, std::nullopt, source, false};
}

// An empty SHELL counts as unset. A bare name such as "zsh" is looked up along PATH, since a
// profile needs a path to start; a value with a slash is taken as it stands. None when the result
// is not an executable file.
std::optional<std::string> login_shell() {
  const char* shell = std::getenv("SHELL");
  std::string candidate = shell && *shell ? shell : "/bin/sh";
  if (candidate.find('/') == std::string::npos) {
    auto found = find_in_path(candidate);
    if (!found) return std::nullopt;
    candidate = *found;
  }
  if (!platform::is_executable_file(candidate)) return std::nullopt;
  return candidate;
}

std::vector<std::string> listed_shells(const std::string& shells_file) {
  std::vector<std::string> out;
  // A file that cannot be opened makes the first getline fail, so it gives an empty list and no
  // error.
  std::ifstream in(shells_file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view entry = text::trim_whitespace(line);
    if (entry.empty() || entry.front() != '/') continue;  // comments and junk
    std::string path(entry);
    if (platform::is_executable_file(path)) out.push_back(std::move(path));
  }
  return out;
}

std::string exit_text(const platform::ChildRun& run) {
  if (run.exit_code) return "exit code: " + std::to_string(*run.exit_code);
  if (run.term_signal) return "signal: " + std::to_string(*run.term_signal);
  return "unknown status";
}

// Adds one profile per distribution that `wsl.exe --list --quiet` names, or a warning.
void add_wsl_distributions(const std::string& wsl, std::vector<ShellProfile>& profiles,
                           std::vector<std::string>& warnings) {
  platform::ChildSpec spec{wsl, {"--list", "--quiet"}, std::nullopt, {}};
  auto run = platform::run_child(spec, {kWslOutputLimit, kWslOutputLimit},
                                 std::chrono::steady_clock::now() + kWslListTimeout);
  // No result at all means the child could not be started or its output could not be read; the
  // stage picks which of the two the warning names.
  if (!run) {
    const char* prefix = run.error().stage == platform::ChildError::Stage::Spawn
                             ? "failed to enumerate WSL distributions: "
                             : "failed to read WSL distributions: ";
    warnings.push_back(prefix + run.error().message);
    return;
  }
  if (run->end != platform::ChildEnd::Finished) {
    warnings.emplace_back("WSL distribution discovery timed out");
    return;
  }
  // exit_code is optional, and an empty optional also differs from 0, so a child ended by a signal
  // takes this branch too and exit_text then names the signal.
  if (run->exit_code != 0) {
    std::string err(text::trim_whitespace(decode_wsl_output(run->err)));
    warnings.push_back(err.empty() ? "WSL distribution discovery exited with " + exit_text(*run)
                                   : "WSL distribution discovery failed: " + err);
    return;
  }
  std::set<std::string> ids;
  for (const auto& name : parse_wsl_distributions(decode_wsl_output(run->out))) {
    const std::string base = "wsl-" + distro_slug(name);
    std::string id = base;
    // Different names can share a slug: "My Distro" and "my-distro" both give wsl-my-distro, and
    // the second becomes wsl-my-distro-2. Without the suffix, the later removal of duplicate ids
    // would drop it. Each candidate is checked again, as a distribution may already own the
    // numbered id.
    for (int n = 2; ids.contains(id); ++n) id = base + "-" + std::to_string(n);
    ids.insert(id);
    profiles.push_back({id,
                        "WSL: " + name,
                        ShellKind::wsl(),
                        wsl,
                        {"--distribution", name},
                        name,
                        ShellProfileSource::Wsl,
                        false});
  }
}

}  // namespace

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return platform::find_executable_in_path(name, path);
}

// Chooses the encoding first, then converts to UTF-8. The byte order mark FF FE settles it as
// UTF-16LE; without one, the share of zero bytes decides, and input under four bytes is read as
// UTF-8.
std::string decode_wsl_output(std::string_view bytes) {
  bool utf16 = false;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    utf16 = true;
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 4) {
    std::size_t pairs = bytes.size() / 2, zeros = 0;
    // In UTF-16LE the odd positions hold the high bytes, which are zero for ASCII and Latin-1
    // text. "Ubuntu" is 12 bytes with 6 pairs and 6 zeros, well over the half required, whereas
    // plain UTF-8 text has no zero bytes.
    for (std::size_t i = 1; i < bytes.size(); i += 2) zeros += bytes[i] == 0;
    utf16 = zeros * 2 >= pairs;
  }
  if (!utf16) return text::decode_utf8_lossy(bytes);
  std::string out;
  // Rounds down, so an odd last byte is dropped and unit() never reads past the end.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    // A high surrogate followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips the low half; a surrogate without
    // its partner becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      text::append_utf8(
          out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::vector<std::string> parse_wsl_distributions(std::string_view text) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  // Reports whether a blank or a UTF-8 byte order mark starts at the position, and through len how
  // many bytes to remove: three for the mark, else one.
  auto is_trimmed = [](std::string_view s, std::size_t at, std::size_t& len) {
    if (s.compare(at, 3, "\xEF\xBB\xBF") == 0) return len = 3, true;
    char c = s[at];
    len = 1;
    return c == ' ' || c == '\t' || c == '\r';
  };
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::size_t len = 0;
    while (!line.empty() && is_trimmed(line, 0, len)) line.remove_prefix(len);
    // Marks and blanks may alternate at the end of a line, so passes repeat until one removes
    // nothing.
    for (bool trimmed = true; trimmed && !line.empty();) {
      trimmed = false;
      if (line.size() >= 3 && line.ends_with("\xEF\xBB\xBF")) {
        line.remove_suffix(3);
        trimmed = true;
      } else if (char c = line.back(); c == ' ' || c == '\t' || c == '\r') {
        line.remove_suffix(1);
        trimmed = true;
      }
    }
    if (line.empty()) continue;
    // Names that differ only in ASCII case count as one, and the first spelling is kept.
    if (seen.insert(text::ascii_lower(line)).second) names.emplace_back(line);
  }
  return names;
}

// Keeps letters and digits in lower case and turns each run of other characters into one hyphen,
// so "Ubuntu-22.04 LTS" becomes "ubuntu-22-04-lts".
std::string distro_slug(std::string_view name) {
  const auto* ctype = unicode_ctype();
  std::string slug;
  bool pending_hyphen = false;
  for (char32_t c : text::to_code_points(name)) {
    bool keep;
    if (ctype && c <= 0x10FFFF) {
      auto w = static_cast<wchar_t>(c);
      keep = ctype->is(std::ctype_base::alnum, w);
      if (keep) c = static_cast<char32_t>(ctype->tolower(w));
    } else {
      // Without the locale tables, all non-ASCII characters are kept unchanged, so a name in
      // another script still gives a distinct slug.
      keep =
          c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    }
    if (!keep) {
      // The hyphen is only noted here and written before the next kept character, which leaves
      // none at the start or end.
      pending_hyphen = !slug.empty();
      continue;
    }
    if (pending_hyphen) slug += '-';
    pending_hyphen = false;
    text::append_utf8(slug, c);
  }
  // A name with no letter or digit still needs a usable id.
  return slug.empty() ? "distro" : slug;
}

ShellProfileList discover_shell_profiles(std::optional<std::string_view> preferred,
                                         const std::string& shells_file) {
  ShellProfileList list;
  std::vector<ShellProfile> found;
  if (auto shell = login_shell())
    found.push_back(profile_for_shell(*shell, ShellProfileSource::Environment));
  for (const auto& path : listed_shells(shells_file))
    found.push_back(profile_for_shell(path, ShellProfileSource::StandardInstall));
  if (auto pwsh = find_in_path("pwsh")) found.push_back(powershell7_profile(*pwsh));
  if (auto wsl = find_in_path("wsl.exe")) {
    found.push_back({"wsl",
                     "WSL (default distro)",
                     ShellKind::wsl(),
                     *wsl,
                     {},
                     std::nullopt,
                     ShellProfileSource::Wsl,
                     false});
    add_wsl_distributions(*wsl, found, list.warnings);
  }

  std::set<std::string> ids;
  // Ids are compared in lower case, like the preferred id below, so a preference can match one
  // profile at most.
  for (auto& profile : found)
    if (ids.insert(text::ascii_lower(profile.id)).second)
      list.profiles.push_back(std::move(profile));

  // A blank preference counts as none and raises no warning.
  const bool preferred_set = preferred && !text::trim_whitespace(*preferred).empty();
  if (preferred_set) {
    const std::string wanted = text::ascii_lower(*preferred);
    for (const auto& profile : list.profiles) {
      if (text::ascii_lower(profile.id) == wanted) {
        list.default_profile_id = profile.id;
        break;
      }
    }
    if (!list.default_profile_id)
      list.warnings.push_back("preferred shell profile is unavailable: " + std::string(*preferred));
  }
  if (!list.default_profile_id && !list.profiles.empty())
    list.default_profile_id = list.profiles.front().id;
  // Ids are unique by now, so exactly one profile is marked unless the list is empty.
  for (auto& profile : list.profiles) profile.is_default = profile.id == list.default_profile_id;
  return list;
}

ShellProfileList discover_profiles_with_override() {
  const char* value = std::getenv("ZELK_DEFAULT_SHELL_PROFILE");
  // An unknown id is quoted in a warning that goes into JSON, which must be UTF-8; a value that is
  // not valid UTF-8 is therefore ignored as if unset.
  if (value && text::is_valid_utf8(value)) return discover_shell_profiles(std::string_view(value));
  return discover_shell_profiles(std::nullopt);
}

void to_json(nlohmann::json& j, ShellProfileSource source) {
  switch (source) {
    case ShellProfileSource::Path:
      j = "path";
      return;
    case ShellProfileSource::StandardInstall:
      j = "standard_install";
      return;
    case ShellProfileSource::Environment:
      j = "environment";
      return;
    case ShellProfileSource::Wsl:
      j = "wsl";
      return;
    case ShellProfileSource::Custom:
      j = "custom";
      return;
  }
}

void to_json(nlohmann::json& j, const ShellProfile& profile) {
  j = nlohmann::json{{"id", profile.id},
                     {"label", profile.label},
                     {"kind", profile.kind},
                     {"executable", profile.executable},
                     {"args", profile.args},
                     {"source", profile.source},
                     {"is_default", profile.is_default}};
  if (profile.distro) j["distro"] = *profile.distro;
}

// default_profile_id is written as null when there is no profile, unlike a profile's distro, whose
// key disappears.
void to_json(nlohmann::json& j, const ShellProfileList& list) {
  j = nlohmann::json{
      {"profiles", list.profiles},
      {"default_profile_id", list.default_profile_id ? nlohmann::json(*list.default_profile_id)
                                                     : nlohmann::json(nullptr)},
      {"warnings", list.warnings}};
}

}  // namespace zelk::terminal
