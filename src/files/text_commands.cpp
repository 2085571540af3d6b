// fs_read_file, fs_read_file_detailed, fs_write_file, fs_read_dir and fs_read_dir_opts.
#include <nlohmann/json.hpp>

#include "files/command_groups.h"
#include "files/dir_listing.h"
#include "files/service.h"
#include "files/text_files.h"

namespace zelk::files {
namespace {

using protocol::Answer;
using protocol::Error;

// Moves the error text out of the result, so the caller must return at once and not read that
// error again. Being a template, it serves results that hold text, a decoded file or nothing.
template <typename T>
std::unexpected<Error> failed(std::expected<T, std::string>& result) {
  return std::unexpected(Error(std::move(result.error())));
}

Answer fs_read_file(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  // The reader keeps the argument error while read_path still returns a value, so this check must
  // come before the path is used.
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto text = read_file_text(*resolved);
  if (!text) return failed(text);
  // The text is moved out of the result, which spares a copy of what may be megabytes.
  return std::move(*text);
}

Answer fs_read_file_detailed(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto file = read_file_detailed(*resolved);
  if (!file) return failed(file);
  // A file without a byte order mark answers null for bom, so the key is there either way. Moving
  // the content out is fine here because no later entry reads it. The path answered is the
  // resolved one, which may differ from the one asked for.
  return nlohmann::json{{"bom", file->bom ? nlohmann::json(*file->bom) : nlohmann::json()},
                        {"byte_len", file->byte_len},
                        {"content", std::move(file->content)},
                        {"encoding", file->encoding},
                        {"is_binary", file->is_binary},
                        {"newline", file->newline},
                        {"path", *resolved},
                        {"truncated", file->truncated}};
}

Answer fs_write_file(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  // No content is a malformed request, not an empty file: saving it would wipe the file.
  auto content = in.text({"content"}, "content required");
  // One check covers both path and content, so a request lacking either is refused before anything
  // is resolved or written.
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  auto written = write_file_atomic(*resolved, content);
  if (!written) return failed(written);
  return nullptr;
}

// The first of "max_entries" and "maxEntries" that is present decides, whatever it holds;
// only a non-negative integer counts.
std::uint64_t max_entries_arg(const nlohmann::json& args) {
  const ReadDirOptions defaults;
  if (!args.is_object()) return defaults.max_entries;
  for (const char* key : {"max_entries", "maxEntries"}) {
    auto found = args.find(key);
    if (found == args.end()) continue;
    // A key that is present but unusable ends the search with the default: {"max_entries": -1,
    // "maxEntries": 50} gives the default, not 50.
    return json::value_as_u64(&*found).value_or(defaults.max_entries);
  }
  return defaults.max_entries;
}

Answer fs_read_dir(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  // An absent flag takes the value given last in its call: a plain request lists one level,
  // applies the ignore rules and shows hidden entries. Where two spellings are listed, either is
  // accepted.
  ReadDirOptions options;
  options.recursive = in.flag({"recursive"}, false);
  options.max_entries = max_entries_arg(args);
  options.apply_ignore = in.flag({"apply_ignore", "applyIgnore"}, true);
  options.show_hidden = in.flag({"show_hidden", "showHidden"}, true);
  auto nodes = read_dir_tree(*resolved, options);
  if (!nodes) return failed(nodes);
  return listing_answer(*nodes);
}

}  // namespace

void add_text_commands(protocol::CommandTable& table,
                       const std::shared_ptr<FilesService>& service) {
  table.add("fs_read_file", protocol::bind(service, fs_read_file));
  table.add("fs_read_file_detailed", protocol::bind(service, fs_read_file_detailed));
  table.add("fs_write_file", protocol::bind(service, fs_write_file));
  table.add("fs_read_dir", protocol::bind(service, fs_read_dir));
  // Both names run the same handler, so fs_read_dir takes the same options as fs_read_dir_opts.
  table.add("fs_read_dir_opts", protocol::bind(service, fs_read_dir));
}

}  // namespace zelk::files
