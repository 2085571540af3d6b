/*
 * Starts a program given by name: the arguments are checked, the name is looked up in the PATH
 * folders, and the file found is launched detached. A refused argument or a failed search comes
 * back as a normal reply with "ok" false; the error channel is used when the launch itself fails.
 */
#include "host_tools/app_launch.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "json/args.h"
#include "json/text_parser.h"
#include "platform/detached_launch.h"
#include "runtime/files.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A missing argument and a blank one both come back empty, so callers need one test for the two.
std::string trimmed_text(const Json& args, zelk::json::Keys keys) {
  auto value = zelk::json::arg_string_any(args, keys);
  return value ? std::string(text::trim_whitespace(*value)) : std::string();
}

// "/usr/bin::/bin" gives "/usr/bin" and "/bin"; the text after the last colon is handled before
// the loop ends.
std::vector<fs::path> path_folders(std::string_view path_value) {
  std::vector<fs::path> folders;
  while (true) {
    const auto end = path_value.find(':');
    const std::string_view folder = path_value.substr(0, end);
    // An empty entry would mean the current folder; a program is never taken from there.
    if (!folder.empty()) folders.emplace_back(folder);
    if (end == std::string_view::npos) break;
    path_value.remove_prefix(end + 1);
  }
  return folders;
}

// Folder order outranks the suffix: for "tool", both "tool" and "tool.exe" are tried in the first
// folder before the second is looked at. A name already ending in ".exe", in either case, gets no
// second candidate.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path_value = std::getenv("PATH");
  if (!path_value) return std::nullopt;
  std::vector<std::string> candidates{name};
  if (!text::ascii_lower(name).ends_with(".exe")) candidates.push_back(name + ".exe");
  for (const auto& folder : path_folders(path_value)) {
    for (const auto& candidate : candidates) {
      const fs::path program = folder / candidate;
      std::error_code ec;
      // With the error code overload, a folder that cannot be examined counts as no match instead
      // of throwing.
      if (fs::is_regular_file(program, ec)) return program;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> open_application(const Json& args) {
  // The bundle id is tested first, so a call that gives both gets this refusal and its name is not
  // looked at.
  if (const auto bundle = trimmed_text(args, {"bundle_id", "bundleId"}); !bundle.empty()) {
    return zelk::json::dump_compact(
        {{"ok", false},
         {"error", "macos_only"},
         {"bundle_id", bundle},
         {"message", "bundle_id resolution is macOS-only; pass `name` on Windows."}});
  }
  const auto name = trimmed_text(args, {"name", "app"});
  if (name.empty()) {
    return zelk::json::dump_compact(
        {{"ok", false}, {"error", "invalid_arguments"}, {"message", "Provide name or bundle_id."}});
  }
  // A NUL would cut the path short when the system reads it, naming another program.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    // The length 3 in the test above makes the view take in the NUL; built from the bare literal,
    // it would end before it.
    return zelk::json::dump_compact({{"ok", false},
                                     {"error", "invalid_arguments"},
                                     {"message", "name must be an application name, not a path."},
                                     {"name", name}});
  }
  const auto program = find_program(name);
  if (!program)
    return zelk::json::dump_compact({{"ok", false}, {"error", "app_not_found"}, {"name", name}});

  auto launched = platform::launch_detached(program->string());
  if (!launched) {
    return std::unexpected("launch " + program->string() + ": " +
                           runtime::os_error_text(launched.error().error));
  }
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
  // decoding.
  return zelk::json::dump_compact(
      {{"ok", true}, {"name", name}, {"path", text::decode_utf8_lossy(program->string())}});
}

}  // namespace zelk::host_tools
