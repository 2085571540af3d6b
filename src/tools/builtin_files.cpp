/*
 * Reads, writes, edits and lists files for the agent's tools. Each tool takes its path from the
 * arguments, has the context's resolve_path check it, and from then on uses only the path that
 * check answered. Reading and editing share read_text, bounded for the first and whole for the
 * second; writing and editing share write_text. System failures are worded by fail as "<action>
 * <path>: <reason>", while argument mistakes get short texts of their own.
 */
#include "tools/builtin_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "runtime/dir_handle.h"
#include "runtime/files.h"
#include "text/utf8.h"
#include "tools/bounded_read.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

constexpr mode_t kNewFileMode = 0644;

std::unexpected<std::string> fail(std::string_view what, const std::string& path,
                                  const std::string& message) {
  return std::unexpected(std::string(what) + " " + path + ": " + message);
}

// The path argument checked by the host's policy.
ToolOutcome resolved_path(const nlohmann::json& args, const BuiltinContext& context,
                          bool for_write) {
  // With neither key usable, tool_arg_text falls back to "input". Joining to the workspace root
  // comes before the policy check, so the host judges the path that would really be used.
  auto path = tool_arg_text(args, {"path", "file"});
  if (!path) return std::unexpected("missing path");
  return context.resolve_path(join_tool_path(context.workspace_root, *path), for_write);
}

// A string under the first of `keys` present; a present key of another type means missing.
std::optional<std::string> first_present_string(const nlohmann::json& args,
                                                std::initializer_list<std::string_view> keys) {
  // Unlike tool_arg_text, this accepts an empty string, which is what lets a write empty a file
  // and an edit delete text.
  auto* value = tool_arg_first_present(args, keys);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::unexpected<std::string> not_utf8(const std::string& path) {
  return fail("read", path, "stream did not contain valid UTF-8");
}

// Closes the descriptor on every way out of read_text, including the early failures. A failed open
// leaves -1, which is not closed.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct FileText {
  std::string content;
  bool ended = true;  // nothing of the file follows `content`
};

// The file, or "read <path>: <reason>": all of it as UTF-8 text, or with `bounded` as much
// as that read keeps, its text checked by the caller on what is shown of it.
std::expected<FileText, std::string> read_text(const std::string& path,
                                               BoundedRead* bounded = nullptr) {
  // O_NONBLOCK so a FIFO in the tree cannot hold the tool; only regular files are read.
  FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail("read", path, runtime::os_error_text(errno));
  struct stat st {};
  // Asks about the open descriptor rather than the path, so the type checks hold for the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return fail("read", path, runtime::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail("read", path, runtime::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("read", path, "not a regular file");

  // Without a bound the limit is SIZE_MAX, so the loop ends only at the end of the file or on an
  // error.
  const std::size_t limit = bounded ? bounded->limit() : SIZE_MAX;
  FileText text;
  text.ended = false;
  text.content.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  char buffer[64 * 1024];
  // One byte past the limit tells a file that goes on from one that ends there.
  while (text.content.size() <= limit) {
    const std::size_t wanted =
        bounded ? bounded->next_read(text.content.size(), sizeof buffer) : sizeof buffer;
    auto n = ::read(file.fd, buffer, wanted);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again rather than
      // reported.
      if (errno == EINTR) continue;
      return fail("read", path, runtime::os_error_text(errno));
    }
    if (n == 0) {
      text.ended = true;
      break;
    }
    text.content.append(buffer, static_cast<std::size_t>(n));
    // Leaving here keeps `ended` false even if the file happens to stop at this byte, because only
    // a read of zero bytes proves the end.
    if (bounded && bounded->enough(text.content)) break;
  }
  // Content that is cut here always has `ended` false, since the end is noticed only while the
  // content is within the limit. With a limit of 10, an 11-byte file read to its last byte leaves
  // the loop at 11 and is cut to 10.
  if (text.content.size() > limit) text.content.resize(limit);
  if (!bounded && !text::is_valid_utf8(text.content)) return not_utf8(path);
  return text;
}

// Replaces the file through a temporary sibling; an existing file keeps its permissions.
ToolOutcome write_text(const std::string& path, std::string_view content) {
  int mode = kNewFileMode;
  struct stat st {};
  // The mask keeps the permission bits and drops the file type. A target that is missing or not a
  // regular file gets kNewFileMode.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  if (auto written = runtime::write_file_atomic(path, content, mode); !written) {
    return fail("write", path, written.error());
  }
  return std::string();
}

}  // namespace

ToolOutcome read_file_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto path = resolved_path(args, context, false);
  if (!path) return path;
  BoundedRead bounded(context);
  auto text = read_text(*path, &bounded);
  if (!text) return std::unexpected(text.error());
  std::string kept = bounded.keep(std::move(text->content), text->ended);
  // Bytes past what the caller shows were read only to settle the cut.
  if (!text::is_valid_utf8(bounded.shown(kept))) return not_utf8(*path);
  return cut_tool_output(std::move(kept), context.output_limit);
}

ToolOutcome write_file_tool(const nlohmann::json& args, const BuiltinContext& context) {
  // Looked up here only so that a missing path is reported before missing content; resolved_path
  // looks it up again.
  if (!tool_arg_text(args, {"path", "file"})) return std::unexpected("missing path");
  auto content = first_present_string(args, {"content", "input"});
  if (!content) return std::unexpected("missing content");
  auto path = resolved_path(args, context, true);
  if (!path) return path;

  const std::filesystem::path target(*path);
  if (target.has_parent_path()) {
    std::error_code ec;
    // Runs after the policy check, so a refused path creates no folders. Folders that already
    // exist are not an error.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail("mkdir", target.parent_path().string(), runtime::os_error_text(ec.value()));
  }
  if (auto written = write_text(*path, *content); !written) return written;
  return "wrote " + std::to_string(content->size()) + " bytes to " + *path;
}

ToolOutcome edit_file_tool(const nlohmann::json& args, const BuiltinContext& context) {
  if (!tool_arg_text(args, {"path", "file"})) return std::unexpected("missing path");
  auto old_text = first_present_string(args, {"old_string", "old", "search"});
  if (!old_text) return std::unexpected("missing old_string");
  auto new_text = first_present_string(args, {"new_string", "new", "replace"});
  if (!new_text) return std::unexpected("missing new_string");
  // An empty search text would match at the same position for ever, as the search below advances
  // by its length.
  if (old_text->empty()) return std::unexpected("old_string must not be empty");
  const auto* replace_all_value =
      args.is_object() && args.contains("replace_all") ? &args.at("replace_all") : nullptr;
  // Only a JSON true turns this on; the string "true" or the number 1 counts as false.
  const bool replace_all =
      replace_all_value && replace_all_value->is_boolean() && replace_all_value->get<bool>();

  auto path = resolved_path(args, context, true);
  if (!path) return path;
  // Read without a bound, because the whole file is written back and a partial read would lose its
  // tail.
  auto read = read_text(*path);
  if (!read) return std::unexpected(read.error());
  const std::string& content = read->content;

  std::vector<std::size_t> matches;
  // Matches do not overlap, since each search starts after the previous match: "aa" is found once
  // in "aaa", at 0.
  for (auto at = content.find(*old_text); at != std::string::npos;
       at = content.find(*old_text, at + old_text->size())) {
    matches.push_back(at);
  }
  if (matches.empty()) return std::unexpected("old_string not found in " + *path);
  if (matches.size() > 1 && !replace_all) {
    return std::unexpected("old_string matches " + std::to_string(matches.size()) + " times in " +
                           *path + "; pass replace_all=true or a unique snippet");
  }

  std::string edited;
  edited.reserve(content.size() + matches.size() * new_text->size());
  std::size_t from = 0;
  for (auto at : matches) {
    // Copies the stretch between matches, then the replacement. For "a-b-c" with "-" replaced by
    // "+", the matches 1 and 3 give "a+", then "b+", and the tail "c" follows after the loop.
    // Replacement text is never searched again.
    edited.append(content, from, at - from);
    edited += *new_text;
    from = at + old_text->size();
  }
  edited.append(content, from);
  if (auto written = write_text(*path, edited); !written) return written;
  return "edited " + *path + " (" + std::to_string(matches.size()) + " occurrence(s))";
}

ToolOutcome list_files_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = tool_arg_text(args, {"path", "directory"});
  auto path = context.resolve_path(
      join_tool_path(context.workspace_root, folder ? *folder : default_tool_folder(context)),
      false);
  if (!path) return path;

  runtime::DirHandle dir(::opendir(path->c_str()));
  if (!dir) return fail("list", *path, runtime::os_error_text(errno));
  std::vector<std::string> lines;
  // The limit applies before sorting, so a larger folder shows the first entries in the order
  // readdir gives them, not the first by name.
  while (lines.size() < kListFilesLimit) {
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report a type, so it is asked for here. Not following links keeps
    // the answer in line with DT_DIR, and a failed query lists the entry as a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    // Links to folders are listed as files.
    lines.push_back(std::string(is_dir ? "dir\t" : "file\t") + text::decode_utf8_lossy(name));
  }
  // Sorting whole lines puts folders before files, as "dir" sorts before "file", with names in
  // byte order within each group.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace zelk::tools
