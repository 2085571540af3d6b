/*
 * Builds the text that mentions in a user message add to the prompt. attach_mention_context has
 * expand_mentions parse the message and resolve each mention in order; resolve_mention picks a
 * block builder by kind, and the builders read a file, list a folder or run git. A builder that
 * cannot get its data says so in its block or leaves that part out, so the other blocks still
 * appear. Masking of secrets happens only in attach_mention_context, so text taken straight from
 * the other two functions is unmasked.
 */
#include "prompt/mention_blocks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/regular_file.h"
#include "text/utf8.h"
#include "tools/redact.h"

namespace zelk::prompt {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileChars = 4000;
// A character takes at most four bytes, so this many bytes always hold more than
// kFileChars characters when the file goes on: enough to tell whether to truncate.
constexpr std::size_t kFileBytes = 4 * (kFileChars + 1);
constexpr std::size_t kFolderEntries = 60;

fs::path resolve_path(const std::string& root, const std::string& written) {
  fs::path path(written);
  return path.is_absolute() ? path : fs::path(root) / path;
}

// The length of `bytes` without an incomplete character at its very end (a read cut there).
std::size_t without_cut_character(std::string_view bytes) {
  // Walks back over continuation bytes to the last lead byte and compares the length it announces
  // with the bytes present. An end of E2 80 needs 3 bytes and has 2, so both go; E2 80 A6 is whole
  // and stays. Three steps are enough, since an incomplete character has at most three bytes.
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

std::string file_block(const std::string& root, const std::string& written) {
  const std::string head = "Mentioned file `@file:" + written + "`:";
  auto file = platform::read_regular_file_head(resolve_path(root, written), kFileBytes);
  if (!file) return head + " (could not read: " + file.error().message + ")";
  std::string_view content = file->bytes;
  // Only a read that stopped early may drop bytes here. Without this a character split by the read
  // limit would fail the UTF-8 test below, while a complete file that ends in a broken character
  // still fails it.
  if (!file->complete) content = content.substr(0, without_cut_character(content));
  if (!text::is_valid_utf8(content)) {
    return head + " (could not read: stream did not contain valid UTF-8)";
  }
  auto excerpt = text::take_chars(content, kFileChars);
  // Either sign means there is text past the excerpt. A complete file of 5000 ASCII characters
  // gives an excerpt of 4000 and is marked truncated; one of exactly 4000 is not. This is settled
  // before the excerpt is shortened again below.
  const bool more = excerpt.size() < content.size() || !file->complete;
  // A token the cut shortened would not be seen as one by the masking of the whole context.
  if (more) excerpt = excerpt.substr(0, tools::redaction_safe_head(excerpt));
  return head + "\n" + std::string(excerpt) + (more ? "\n... (truncated)" : "");
}

std::string folder_block(const std::string& root, const std::string& written) {
  const std::string head = "Mentioned folder `@folder:" + written + "`:\n";
  std::error_code ec;
  fs::directory_iterator it(resolve_path(root, written), ec);
  if (ec) return head + "(could not read: " + ec.message() + ")";
  std::vector<std::string> names;
  // An error partway through ends the walk, and the names read so far are still listed.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = text::decode_utf8_lossy(it->path().filename().native());
    // Kept apart from the loop's error code, so an entry whose type cannot be read is listed
    // without a slash instead of ending the walk.
    std::error_code type_ec;
    if (fs::is_directory(it->path(), type_ec)) name += "/";
    names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting comes before the cut to make the shown entries
  // predictable. With 75 entries the first 60 are listed, followed by a note of 15 more.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (std::size_t i = 0; i < names.size() && i < kFolderEntries; ++i) {
    if (i > 0) listing += "\n";
    listing += names[i];
  }
  if (names.size() > kFolderEntries) {
    listing += "\n... (" + std::to_string(names.size() - kFolderEntries) + " more entries)";
  }
  return head + listing;
}

std::string workspace_block(const std::string& root, const GitRunOptions& git) {
  // A path ending in a slash has an empty filename, so "/work/app/" is cut to "/work/app" to yield
  // "app". A lone "/" is kept; its filename is empty too, and the root itself then serves as the
  // name.
  std::string_view trimmed = root;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string name = text::decode_utf8_lossy(fs::path(trimmed).filename().native());
  if (name.empty()) name = root;
  std::string block = "Mentioned workspace: " + root + "\nWorkspace name: " + name;
  auto branch = run_prompt_git(root, {"rev-parse", "--abbrev-ref", "HEAD"}, git);
  // The branch line is optional: a run that fails, is refused or is cancelled just leaves it out.
  if (branch.end == GitRunEnd::Succeeded && !branch.output.empty()) {
    block += "\nGit branch: " + branch.output;
  }
  return block;
}

std::string git_block(const std::string& root, const GitRunOptions& git) {
  std::string block = "Mentioned git status:";
  auto status = run_prompt_git(root, {"status", "--porcelain", "-b"}, git);
  if (status.end == GitRunEnd::NotStarted) {
    block += "\n(not a git repository)";
  } else if (status.end == GitRunEnd::Succeeded) {
    block += '\n';
    block += status.output.empty() ? std::string_view("Working tree clean") : status.output;
  }
  // Runs whatever the status run returned. In a repository without commits git log exits with an
  // error, and the section is left out.
  auto log = run_prompt_git(root, {"log", "--oneline", "-5"}, git);
  if (log.end == GitRunEnd::Succeeded && !log.output.empty()) {
    block += "\nRecent commits:";
    auto lines = trimmed_lines(log.output);
    for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
      // Appended piece by piece: GCC 12 at -O3 misreads "literal" + string (-Wrestrict).
      block += "\n  ";
      block += lines[i];
    }
  }
  return block;
}

// A bare "@pane" or "@surface" parses to an empty id, which is shown as the active one.
std::string or_active(const std::string& id) {
  return id.empty() ? "(active)" : id;
}

}  // namespace

std::string resolve_mention(const std::string& root, const Mention& mention,
                            const GitRunOptions& git) {
  switch (mention.kind) {
    case Mention::Kind::Workspace:
      return workspace_block(root, git);
    case Mention::Kind::File:
      return file_block(root, mention.value);
    case Mention::Kind::Folder:
      return folder_block(root, mention.value);
    case Mention::Kind::Symbol: {
      const auto name = text::trim_whitespace(mention.value);
      if (name.empty()) return "Mentioned symbol: (missing name)";
      return "Mentioned symbol `@symbol:" + std::string(name) +
             "`:\n(Semantic index lookup not available — wire up WorkspaceSemanticSearch here)";
    }
    case Mention::Kind::Terminal:
      return "Mentioned terminal surface: (no terminal output available in context builder)";
    case Mention::Kind::Git:
      return git_block(root, git);
    case Mention::Kind::Pane:
      return "Mentioned pane `@pane:" + or_active(mention.value) +
             "` (UI focus handoff — host may enrich).";
    case Mention::Kind::Surface:
      return "Mentioned surface `@surface:" + or_active(mention.value) +
             "` (terminal/browser/file — host may enrich).";
  }
  // Reached only by a value that matches no case. The switch has no default, so compilers that
  // check enum switches can point out a newly added kind.
  return {};
}

std::vector<std::string> expand_mentions(const std::string& root, std::string_view message,
                                         const GitRunOptions& git) {
  std::vector<std::string> blocks;
  // Repeated mentions are not merged: naming one file twice reads it twice and gives two blocks.
  for (const auto& mention : parse_mentions(message)) {
    blocks.push_back(resolve_mention(root, mention, git));
  }
  return blocks;
}

std::optional<std::string> attach_mention_context(const std::string& root, std::string_view message,
                                                  const GitRunOptions& git) {
  const auto blocks = expand_mentions(root, message, git);
  // Also the result for a message whose "@" words are no known mention, such as a mail address.
  if (blocks.empty()) return std::nullopt;
  std::string text =
      "Context attached by the user with @mentions (use it; do not repeat it back):\n\n";
  // The workspace's files go to the model: they pass the one masker as tool output does,
  // each block on its own, so that a secret one leaves open masks no block after it.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += tools::redact_secrets(blocks[i]);
  }
  return text;
}

}  // namespace zelk::prompt
