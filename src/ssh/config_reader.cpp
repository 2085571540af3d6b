/*
 * Parses OpenSSH client configuration into host blocks and gives them to the front end as JSON.
 * The text is walked line by line; a Host line opens a block, and the keywords after it fill that
 * block until the next one. Include paths are only collected during the walk and parsed afterwards
 * by recursion, which puts their blocks after those of the including text. The recursion shares
 * one counter of files left to read, while the depth is passed down by value.
 */
#include "ssh/config_reader.h"

#include <fmt/core.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "ssh/paths.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

std::vector<std::string> split_config_words(std::string_view value) {
  const auto words = text::split_ascii_words(value);
  return {words.begin(), words.end()};
}

// A decimal 16-bit number with an optional leading "+" and nothing else.
std::optional<std::uint16_t> parse_config_port(std::string_view value) {
  // from_chars takes no leading "+", so one is removed by hand. "+22" gives 22, but "++22" still
  // fails.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  // Leftover characters and overflow both fail: "22x" stops before the end, and 65536 does not fit
  // 16 bits. 0 is accepted.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return port;
}

// A configuration file is UTF-8 text; other bytes fail its reading.
std::expected<std::string, std::string> read_config_text(const std::filesystem::path& path) {
  auto content = read_ssh_file(path);
  if (content && !text::is_valid_utf8(*content))
    return std::unexpected("stream did not contain valid UTF-8");
  return content;
}

std::filesystem::path include_path(const std::string& word,
                                   const std::optional<std::filesystem::path>& source) {
  std::filesystem::path path(expand_ssh_tokens(word));
  // A relative path is taken from the folder of the file that includes it: "conf.d/a" in
  // /home/u/.ssh/config gives /home/u/.ssh/conf.d/a. Text without a source file has no such
  // folder, so its path stays relative.
  if (path.is_absolute() || !source || !source->has_parent_path()) return path;
  return source->parent_path() / path;
}

// Declared ahead because parse_ssh_config, outside the unnamed namespace, calls it before its
// definition.
SshResult<std::vector<SshConfigHost>> parse_config_level(
    std::string_view text, const std::optional<std::filesystem::path>& source, int depth,
    int& files_left);

}  // namespace

std::string expand_ssh_tokens(std::string_view value) {
  const auto home = ssh_home_from_env();
  // This form returns at once, so a %USERPROFILE% later in the same value is left as it is.
  // Without a known home folder, both tokens stay in the text.
  if (value.size() >= 2 && value.starts_with("~/") && home) {
    return (std::filesystem::path(*home) / value.substr(2)).string();
  }
  std::string out(value);
  constexpr std::string_view kProfile = "%USERPROFILE%";
  if (!home) return out;
  // The search goes on behind the inserted home folder, so a home path that itself contained the
  // token could not make the loop endless.
  for (std::size_t at = out.find(kProfile); at != std::string::npos;
       at = out.find(kProfile, at + home->size())) {
    out.replace(at, kProfile.size(), *home);
  }
  return out;
}

SshResult<std::vector<SshConfigHost>> parse_ssh_config(
    std::string_view text, const std::optional<std::filesystem::path>& source, int depth) {
  // The counter starts here, once for each configuration, and goes by reference through the whole
  // recursion. Nested includes therefore use up the same 64 readings as direct ones.
  int files_left = kMaxIncludeFiles;
  return parse_config_level(text, source, depth, files_left);
}

namespace {

SshResult<std::vector<SshConfigHost>> parse_config_level(
    std::string_view text, const std::optional<std::filesystem::path>& source, int depth,
    int& files_left) {
  // Depth 8 is still parsed and only 9 is refused. The includes of a text at depth 8 are dropped
  // further down, so this error reaches only a caller that starts with too large a depth.
  if (depth > kMaxIncludeDepth) {
    return std::unexpected(SshError::config("Include depth exceeded (max 8)"));
  }
  std::vector<SshConfigHost> hosts;
  std::optional<SshConfigHost> current;
  std::vector<std::filesystem::path> includes;

  std::size_t line_number = 0;
  std::size_t start = 0;
  // The bound is inclusive so that the empty piece after a final newline is visited too: "a\n" has
  // size 2, and its second pass starts at 2, finds an empty line and stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the numbers in error messages match
    // the lines of the text.
    ++line_number;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = text::trim_whitespace(line);
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    std::size_t split = 0;
    while (split < line.size() && !text::is_ascii_space(line[split])) ++split;
    // Lower case makes "HostName" and "hostname" the same keyword.
    const std::string keyword = text::ascii_lower(line.substr(0, split));
    const std::string value(text::trim_whitespace(line.substr(split)));

    if (keyword == "host") {
      // A new Host line ends the block before it; the last block is stored after the loop.
      if (current) hosts.push_back(std::move(*current));
      auto patterns = split_config_words(value);
      if (patterns.empty()) {
        return std::unexpected(SshError::config(
            fmt::format("Host directive on line {} has no patterns", line_number)));
      }
      current = SshConfigHost{.patterns = std::move(patterns)};
    } else if (keyword == "include") {
      // Collected wherever it stands, inside a block or before the first one, and one line may
      // name several files.
      for (const auto& word : split_config_words(value))
        includes.push_back(include_path(word, source));
    } else if (current) {
      if (keyword == "user") {
        current->user = value;
      } else if (keyword == "hostname") {
        current->hostname = value;
      } else if (keyword == "proxyjump") {
        current->proxy_jump = value;
      } else if (keyword == "proxycommand") {
        current->proxy_command = value;
      } else if (keyword == "identityfile") {
        current->identity_file = std::filesystem::path(expand_ssh_tokens(value));
      } else if (keyword == "port") {
        auto port = parse_config_port(value);
        // One bad port fails the whole text, not just its block. If the text is an included file,
        // the caller skips that file and goes on.
        if (!port) {
          return std::unexpected(SshError::config(
              fmt::format("Invalid Port value on line {}: {}", line_number, value)));
        }
        current->port = *port;
      }
    }
    if (end == text.size()) break;
  }
  if (current) hosts.push_back(std::move(*current));

  // Files past the depth limit are not read at all. A file that includes itself (or
  // another) several times would otherwise be read a number of times exponential in the
  // depth, so every reading counts against one limit.
  if (depth >= kMaxIncludeDepth) includes.clear();
  for (const auto& path : includes) {
    if (!is_regular_file_at(path)) continue;
    if (files_left <= 0) break;
    // Counted before the reading, so a file that turns out unreadable or not UTF-8 uses up one of
    // the 64 as well. Paths that are no regular file cost nothing.
    --files_left;
    auto content = read_config_text(path);
    if (!content) continue;
    auto included = parse_config_level(*content, path, depth + 1, files_left);
    if (!included) continue;
    for (auto& host : *included) hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace

SshResult<std::vector<SshConfigHost>> parse_ssh_config_text(std::string_view text) {
  return parse_ssh_config(text, std::nullopt, 0);
}

SshResult<std::vector<SshConfigHost>> parse_ssh_config_file(const std::filesystem::path& path) {
  auto content = read_config_text(path);
  if (!content) {
    return std::unexpected(
        SshError::config(fmt::format("read {}: {}", path.string(), content.error())));
  }
  return parse_ssh_config(*content, path, 0);
}

nlohmann::json config_host_json(const SshConfigHost& host) {
  std::string joined;
  for (const auto& pattern : host.patterns) {
    if (!joined.empty()) joined += ", ";
    joined += pattern;
  }
  // Absent texts become empty strings, but an absent identity file becomes null. Patterns "a" and
  // "b" give the host "a, b".
  return {
      {"host", joined},
      {"hostname", host.hostname.value_or("")},
      {"port", host.port.value_or(22)},
      {"user", host.user.value_or("")},
      {"identity_file",
       host.identity_file ? nlohmann::json(host.identity_file->string()) : nlohmann::json()},
  };
}

SshResult<nlohmann::json> ssh_parse_config(const nlohmann::json& args) {
  // Starts as an empty list, which is the answer when no path is given and the default file does
  // not exist.
  SshResult<std::vector<SshConfigHost>> hosts = std::vector<SshConfigHost>{};
  if (auto path = json::arg_string_any(args, {"path"})) {
    // An existing file wins over reading the value as text. "Host a" without a newline counts as
    // text through its prefix; any other value goes to the file reader, whose error then names the
    // path.
    if (is_regular_file_at(*path)) {
      hosts = parse_ssh_config_file(*path);
    } else if (path->find('\n') != std::string::npos || path->starts_with("Host ")) {
      hosts = parse_ssh_config_text(*path);
    } else {
      hosts = parse_ssh_config_file(*path);
    }
  } else if (const auto default_path = ssh_config_path(); is_regular_file_at(default_path)) {
    hosts = parse_ssh_config_file(default_path);
  }
  if (!hosts) return std::unexpected(hosts.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& host : *hosts) out.push_back(config_host_json(host));
  return out;
}

}  // namespace zelk::ssh
