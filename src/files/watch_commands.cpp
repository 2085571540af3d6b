// fs_watch_dir, fs_unwatch_dir and fs_watch_list.
#include <nlohmann/json.hpp>

#include "files/command_groups.h"
#include "files/service.h"

namespace zelk::files {
namespace {

using protocol::Answer;

Answer fs_watch_dir(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  // The hub derives the watch's key from the resolved path. Watching a folder that is already
  // watched succeeds too and answers null, so the front end may repeat the request.
  if (auto added = service.watch_hub().add(*resolved); !added) {
    return std::unexpected(protocol::Error(std::move(added.error())));
  }
  return nullptr;
}

// Answers {"Ok": <whether a watch was removed>}, also when there was none.
Answer fs_unwatch_dir(const nlohmann::json& args, FilesService& service) {
  protocol::ArgReader in(args);
  auto path = read_path(in);
  if (!in.ok()) return std::unexpected(in.error());
  // Resolved just as fs_watch_dir does, so that both reach the hub with the same text and so the
  // same key; the raw argument could miss the watch.
  auto resolved = service.resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  return nlohmann::json{{"Ok", service.watch_hub().remove(*resolved)}};
}

Answer fs_watch_list(const nlohmann::json&, FilesService& service) {
  // Answers the hub's keys, which are canonical paths and may differ from the text a caller passed
  // to fs_watch_dir.
  return service.watch_hub().list();
}

}  // namespace

void add_watch_commands(protocol::CommandTable& table,
                        const std::shared_ptr<FilesService>& service) {
  table.add("fs_watch_dir", protocol::bind(service, fs_watch_dir));
  table.add("fs_unwatch_dir", protocol::bind(service, fs_unwatch_dir));
  table.add("fs_watch_list", protocol::bind(service, fs_watch_list));
}

}  // namespace zelk::files
