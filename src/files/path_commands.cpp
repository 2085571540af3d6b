// fs_create_file, fs_mkdir, fs_delete, fs_rename, fs_copy, fs_exists and fs_which.
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "files/command_groups.h"
#include "files/path_ops.h"
#include "files/service.h"

namespace zelk::files {
namespace {

namespace fs = std::filesystem;
using protocol::Answer;
using protocol::Error;

using PathOp = PathResult (*)(const std::string&);
using PairOp = PathResult (*)(const std::string&, const std::string&);

// The common course of commands with one path: read it, resolve it through the service, run `op`.
// The operation sees only the resolved path, and that path, not the one the client sent, goes into
// the answer.
Answer single_path(const nlohmann::json& args, FilesService& service, PathOp op) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  // Path operations report plain text, which is wrapped in an Error here; the errors of the reader
  // and of resolve are passed on as they come.
  if (auto done = op(*resolved); !done) return std::unexpected(Error(std::move(done.error())));
  return nlohmann::json{{"ok", true}, {"path", *resolved}};
}

// What a two-path command does to its source: a move takes it away, a copy leaves it.
enum class Source { Moved, Kept };

// The keys for the source differ between commands and come from the caller; those for the
// destination are the same for both. Both paths are resolved before anything on disk is changed,
// so a bad destination leaves the source alone.
Answer path_pair(const nlohmann::json& args, FilesService& service, json::Keys from_keys,
                 PairOp op, Source source) {
  protocol::ArgReader in(args);
  auto from = in.text(from_keys, "from required");
  // Both arguments are read before the one check below, which relies on the reader holding on to a
  // failure.
  auto to = in.text({"to", "new_path", "newPath"}, "to required");
  if (!in.ok()) return std::unexpected(in.error());
  auto from_resolved = service.resolve(from);
  if (!from_resolved) return std::unexpected(from_resolved.error());
  auto to_resolved = service.resolve(to);
  if (!to_resolved) return std::unexpected(to_resolved.error());
  // Only a move takes the source away, so only a move asks whether it may. The test uses the
  // resolved path, so another spelling of the same folder gives the same result.
  if (source == Source::Moved) {
    if (auto refused = service.refuse_root_removal(*from_resolved, "move"); !refused) {
      return std::unexpected(std::move(refused.error()));
    }
  }
  if (auto done = op(*from_resolved, *to_resolved); !done) {
    return std::unexpected(Error(std::move(done.error())));
  }
  return nlohmann::json{{"from", *from_resolved}, {"ok", true}, {"to", *to_resolved}};
}

Answer fs_create_file(const nlohmann::json& args, FilesService& service) {
  return single_path(args, service, create_file);
}

Answer fs_mkdir(const nlohmann::json& args, FilesService& service) {
  return single_path(args, service, make_dir);
}

// A request naming a symbolic link deletes the link, never what it leads to.
bool names_a_link(const std::string& path) {
  // Looks at the path as the client sent it, because resolving may already have replaced the link
  // with its target. With a trailing slash, as in "dir/link/", lstat follows the link, so this is
  // false when it leads to a folder.
  struct stat st {};
  const fs::path given(path);
  const auto name = given.filename();
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && given.has_parent_path() &&
         name != "." && name != "..";
}

Answer fs_delete(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  // The choice has to be made before resolving. For a link, resolve_link_itself supplies the path,
  // so that delete_path meets the link and not its target.
  auto resolved = names_a_link(path) ? service.resolve_link_itself(path) : service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  // Must stay ahead of delete_path, which removes a folder with all its content and knows nothing
  // of workspaces.
  if (auto refused = service.refuse_root_removal(*resolved, "delete"); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  if (auto done = delete_path(*resolved); !done) {
    return std::unexpected(Error(std::move(done.error())));
  }
  return nlohmann::json{{"ok", true}, {"path", *resolved}};
}

Answer fs_rename(const nlohmann::json& args, FilesService& service) {
  return path_pair(args, service, {"from", "path", "old_path", "oldPath"}, rename_path,
                   Source::Moved);
}

Answer fs_copy(const nlohmann::json& args, FilesService& service) {
  return path_pair(args, service, {"from", "path"}, copy_path, Source::Kept);
}

Answer fs_exists(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  // A path the service does not resolve gives an error, not false. The answer is a bare boolean,
  // without the object the other commands return.
  if (!resolved) return std::unexpected(resolved.error());
  return path_exists(*resolved);
}

// Accepts ASCII letters, digits, "-", "." and "_": "clang-17" passes, while "bin/sh", "a b" and
// the empty name do not. With no slash allowed, the name stays a single component when
// which_executable joins it to a folder.
bool is_simple_binary_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Searches the folders of PATH, not a workspace, so the service goes unused; the parameter is
// there to match the other handlers.
Answer fs_which(const nlohmann::json& args, FilesService&) {
  protocol::ArgReader in(args);
  auto name = in.text({"name", "cmd", "bin"}, "name required");
  if (!in.ok()) return std::unexpected(in.error());
  if (!is_simple_binary_name(name)) {
    return std::unexpected(Error::invalid_argument("name must be a simple binary"));
  }
  // A program that is not found is a normal answer with "found" false, not an error.
  return nlohmann::json{{"found", which_executable(name)}, {"name", name}};
}

}  // namespace

void add_path_commands(protocol::CommandTable& table,
                       const std::shared_ptr<FilesService>& service) {
  table.add("fs_create_file", protocol::bind(service, fs_create_file));
  table.add("fs_mkdir", protocol::bind(service, fs_mkdir));
  table.add("fs_delete", protocol::bind(service, fs_delete));
  table.add("fs_rename", protocol::bind(service, fs_rename));
  table.add("fs_copy", protocol::bind(service, fs_copy));
  table.add("fs_exists", protocol::bind(service, fs_exists));
  table.add("fs_which", protocol::bind(service, fs_which));
}

}  // namespace zelk::files
