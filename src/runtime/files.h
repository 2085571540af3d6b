#pragma once
// Files and folders the host writes for itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zelk::runtime {

// Writes `content` to a uniquely named temporary sibling, flushes it, then renames it over
// `target`. Writers of one target inside this process are serialised. `mode` applies to
// the new file exactly (the umask plays no part). The error is the operating system's text
// (see os_error_text); on failure the target is untouched and no temporary file remains.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content, int mode = 0644);

// Takes one chunk of a file's content; answers false once a write has failed.
using ContentWriter = std::function<bool(std::string_view chunk)>;

// write_file_atomic with the content made in chunks by `produce`, which hands each to the
// writer it is given and answers false to give up: a large file is never held whole.
std::expected<void, std::string> write_file_atomic_chunks(
    const std::filesystem::path& target, const std::function<bool(const ContentWriter&)>& produce,
    int mode = 0644);

// Writes `content` to a temporary sibling and links it in as `target` only when no entry of
// that name exists, so two writers never replace each other's file. The error is the errno
// value: EEXIST when the name is taken; on failure no temporary file remains.
std::expected<void, int> write_file_exclusive(const std::filesystem::path& target,
                                              std::string_view content, int mode = 0644);

// Which step of an atomic write failed, for callers whose messages tell the two apart.
struct AtomicWriteError {
  enum class Step {
    Temporary,  // making, writing or flushing the temporary sibling
    Finalize,   // renaming it over the target
  };
  Step step = Step::Temporary;
  std::filesystem::path temp_path;  // the sibling, or its name pattern when none was made
  std::string message;              // the operating system's text (see os_error_text)
};

// write_file_atomic with the failed step and the temporary sibling's name.
std::expected<void, AtomicWriteError> write_file_atomic_detailed(
    const std::filesystem::path& target, std::string_view content, int mode = 0644);

// Appends `bytes` to `target` (created with `mode` when missing) through a descriptor opened
// with O_APPEND, in one write call unless the kernel takes less: for an append-only log
// whose lines must never be split or rewritten. The error is the operating system's text.
std::expected<void, std::string> append_to_file(const std::filesystem::path& target,
                                                std::string_view bytes, int mode = 0600);

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Creates `dir` and its missing parents with mode 0700 for the folders it creates.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Sets the existing folder `dir` to 0700 when it lets anyone but its owner in.
std::expected<void, std::string> restrict_dir_to_owner(const std::filesystem::path& dir);

// Sets `file` to 0600 when it is a regular file (not a link) with any other mode; nothing
// when it is missing.
std::expected<void, std::string> restrict_file_to_owner(const std::filesystem::path& file);

// $XDG_CONFIG_HOME (default $HOME/.config); empty when neither can be resolved.
std::filesystem::path config_home();
// $XDG_DATA_HOME (default $HOME/.local/share); empty when neither can be resolved.
std::filesystem::path data_home();
// $TMPDIR or /tmp.
std::filesystem::path temp_dir();
// A folder private to this user for fallbacks: $XDG_RUNTIME_DIR when set, else
// "zelk-<uid>" under temp_dir(); created 0700; refused when it is a symbolic link or is
// owned by another user.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// The per-user application folder: config_home()/zelk, or zelk in private_temp_dir() when
// there is no configuration folder to be found. Not created.
std::filesystem::path app_data_dir();

// The host data folder: config_home()/zelk/host, or zelk/host in private_temp_dir() when
// there is no configuration folder to be found.
std::filesystem::path host_data_dir();

}  // namespace zelk::runtime
