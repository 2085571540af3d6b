#pragma once
// The diff of a file git does not track against an empty one, made from the bytes the host
// read itself through the checked folder: every folder on the way is opened below the one
// before it and never through a link, so a name swapped for a link after the check shows
// nothing from outside.
#include <cstddef>
#include <string>

#include "services/literal_path.h"
#include "services/path_policy.h"

namespace zelk::git {

// git's form of a new file's diff ("new file mode", "--- /dev/null", one hunk of added
// lines, "Binary files ... differ" for a file holding a NUL), read up to `cap` bytes; the
// empty text when the path is no regular file reached that way.
std::string untracked_file_diff(const services::CheckedRoot& folder,
                                const services::LiteralPath& path, std::size_t cap);

}  // namespace zelk::git
