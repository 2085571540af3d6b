#pragma once
// The session plan mirrored to `.zelk/plans/active-plan.md` in the workspace, so people and
// other agent tools can read what the host is working on, and read back on request.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "conversation/plan_parse.h"
#include "conversation/session_memory.h"

namespace zelk::conversation {

// None when the root is absent or blank.
std::optional<std::filesystem::path> plan_file_path(
    const std::optional<std::string>& workspace_root);

// Writes the rendered plan, or, when the plan has no content, removes the file if it still
// holds what this process last wrote there (a file the user wrote or edited stays). Nothing
// is written or removed when the plan folder leads out of the workspace root. Never fails:
// errors are ignored and leave the previous file whole. The file is replaced in one step,
// so concurrent saves of the same workspace leave one of them, never a mix.
void sync_plan_file(const std::optional<std::string>& workspace_root, const SessionMemory& memory);
// The same with the root looked up only when there is something to write or remove (most
// saves have neither).
void sync_plan_file(const std::function<std::optional<std::string>()>& workspace_root,
                    const SessionMemory& memory);

// Plan text (the body, else the title), status and steps from the import; nothing else.
void apply_imported_plan(SessionMemory& memory, const ImportedPlan& plan);

// Parses the plan file and applies it. None, with the memory unchanged, when there is no
// path, the file or its folder leads out of the workspace root, or the file is missing, not
// a regular file, too large or not UTF-8 text.
std::optional<ImportedPlan> import_plan_file(const std::optional<std::string>& workspace_root,
                                             SessionMemory& memory);

// Test seam: called in every save that writes, after rendering and just before the file is
// replaced, with the file's path. An empty function removes it.
void set_plan_file_write_hook_for_tests(std::function<void(const std::filesystem::path&)> hook);

}  // namespace zelk::conversation
