/*
 * Turns a raw folder notification into the event the queue stores, and builds the key by which
 * repeats are recognised.
 */
#include "files/watch_event.h"

#include "services/path_policy.h"
#include "text/rfc3339.h"

namespace zelk::files {

const char* watch_kind_name(WatchKind kind) {
  switch (kind) {
    case WatchKind::Create:
      return "create";
    case WatchKind::Modify:
      return "modify";
    case WatchKind::Remove:
      return "remove";
    case WatchKind::Any:
      break;
  }
  return "any";
}

std::optional<WatchEvent> describe_watch_event(const std::string& root,
                                               const platform::FolderChange& change) {
  using Kind = platform::FolderChange::Kind;
  // Keeps the rule that an event names at least one path, so its key is built from something.
  if (change.paths.empty()) return std::nullopt;
  WatchEvent event;
  switch (change.kind) {
    case Kind::Created:
      event.kind = WatchKind::Create;
      break;
    case Kind::Modified:
      event.kind = WatchKind::Modify;
      break;
    case Kind::Removed:
      event.kind = WatchKind::Remove;
      break;
    case Kind::Unknown:
      event.kind = WatchKind::Any;
      break;
  }
  event.root = root;
  for (const auto& path : change.paths) event.paths.push_back(services::path_display(path));
  // Wall-clock time for display; the repeat window is measured on a separate monotonic clock.
  event.at = text::format_rfc3339(text::now_utc());
  return event;
}

// The kind is left out, so a create and a modify of /w/a within the window share the key "/w/a"
// and only the first is queued.
std::string dedup_key(const WatchEvent& event) {
  std::string key;
  for (std::size_t i = 0; i < event.paths.size(); ++i) {
    if (i > 0) key += '|';
    key += event.paths[i];
  }
  return key;
}

}  // namespace zelk::files
