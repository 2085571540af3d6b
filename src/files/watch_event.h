#pragma once
// One change seen under a watched folder, as the watch hub keeps it.
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_watch.h"

namespace zelk::files {

enum class WatchKind { Create, Modify, Remove, Any };

struct WatchEvent {
  WatchKind kind = WatchKind::Any;
  std::string root;                // the watch's key: the watched folder, canonical
  std::vector<std::string> paths;  // never empty
  std::string at;                  // when it was described, RFC 3339 UTC
};

// "create", "modify", "remove", "any".
const char* watch_kind_name(WatchKind kind);

// The event for one notification; none when it names no path.
std::optional<WatchEvent> describe_watch_event(const std::string& root,
                                               const platform::FolderChange& change);

// The paths joined with "|": repeats of one key within the window are dropped.
std::string dedup_key(const WatchEvent& event);

}  // namespace zelk::files
