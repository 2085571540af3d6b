// libFuzzer target for custom command files (built by scripts/fuzz): the file as the loader
// reads it from a workspace's command folder (size cap, binary test, line endings, mark),
// and its front matter and body. The whole input is the file.
// - The loader gives at most the one command, named after the file, with valid UTF-8 texts,
//   a body trimmed and not empty and a description without "#".
// - Front matter read back: its values, written again as "key: \"value\"" lines between
//   "---" lines with the body after them, read as the same values and body.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "conversation/command_front_matter.h"
#include "conversation/custom_commands.h"
#include "fail.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace {

namespace conv = zelk::conversation;
namespace fs = std::filesystem;
using zelk::fuzzing::fail;

fs::path workspace;

void check_loaded(std::string_view bytes) {
  const fs::path file = workspace / ".zelk" / "commands" / "fuzz.md";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto commands = conv::load_custom_commands(workspace.string(), std::nullopt, std::nullopt);
  if (commands.size() > 1) fail("one file gave several commands", bytes);
  if (commands.empty()) return;
  const auto& command = commands[0];
  if (command.name != "fuzz") fail("a command not named after its file", command.name);
  for (const std::string* text :
       {&command.title, &command.description, &command.argument_hint, &command.body}) {
    if (!zelk::text::is_valid_utf8(*text)) fail("a text that is not UTF-8", *text);
  }
  if (command.body.empty() || zelk::text::trim_whitespace(command.body) != command.body) {
    fail("a body not trimmed", command.body);
  }
  // A description derived from the body has no "#"; only one the front matter gives may.
  if (command.description.find('#') != std::string::npos &&
      zelk::text::ascii_lower(bytes).find("description") == std::string::npos) {
    fail("a derived description with #", bytes);
  }
}

void check_front_matter(std::string_view text) {
  const auto parts = conv::split_command_front_matter(text);
  // Without values the body is the text, unless a front matter without keys was closed.
  if (parts.values.empty() && parts.body != text &&
      zelk::text::trim_whitespace(text.substr(0, text.find('\n'))) != "---") {
    fail("a body lost without front matter", text);
  }
  std::string written = "---\n";
  for (const auto& [key, value] : parts.values) {
    if (key.find(':') != std::string::npos) fail("a key with a colon", key);
    written += key + ": \"" + value + "\"\n";
  }
  written += "---\n" + parts.body;
  const auto again = conv::split_command_front_matter(written);
  if (again.values != parts.values) fail("front matter that does not read back", written);
  if (again.body != parts.body) fail("a body that does not read back", written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/zelk-fuzz-commands-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  workspace = name;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(workspace, ignored);
  });
  fs::create_directories(workspace / ".zelk" / "commands");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_loaded(input);
  check_front_matter(input);
  return 0;
}
