#include "services/git_view.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "platform/regular_file.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::services {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGitFileCap = 4096;
constexpr std::size_t kKeptViews = 256;

// The .git entry git's discovery starts from, as it stands now: which entry, which inode,
// and for a .git file its text. A view checked for one state holds until this changes.
struct RepositoryState {
  std::string entry;
  dev_t device = 0;
  ino_t inode = 0;
  std::string gitdir_line;
  bool operator==(const RepositoryState&) const = default;
};

RepositoryState state_of(const fs::path& root) {
  for (fs::path folder = root;; folder = folder.parent_path()) {
    const fs::path entry = folder / ".git";
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0) {
      RepositoryState state{entry.native(), st.st_dev, st.st_ino, {}};
      if (S_ISREG(st.st_mode)) {
        if (auto head = platform::read_regular_file_head(entry, kGitFileCap)) {
          state.gitdir_line = std::move(head->bytes);
        }
      }
      return state;
    }
    if (folder == folder.parent_path()) return {};
  }
}

struct KeptView {
  RepositoryState state;
  std::expected<std::optional<GitView>, std::string> answer;
};

std::mutex views_mutex;
std::map<std::string, KeptView> views;

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

// The folder a "gitdir: <path>" text names, relative to the folder holding it.
std::optional<fs::path> named_folder(std::string_view text, const fs::path& base) {
  text = text::trim_whitespace(text);
  if (text.starts_with("gitdir:")) text = text::trim_whitespace(text.substr(7));
  if (text.empty()) return std::nullopt;
  fs::path named{std::string(text)};
  if (named.is_relative()) named = base / named;
  return canonical_or_self(named);
}

std::optional<fs::path> gitdir_named_by(const fs::path& dot_git) {
  std::error_code ec;
  const auto status = fs::symlink_status(dot_git, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(status)) return canonical_or_self(dot_git);
  if (!fs::is_regular_file(status)) return std::nullopt;
  auto head = platform::read_regular_file_head(dot_git, kGitFileCap);
  if (!head) return std::nullopt;
  return named_folder(head->bytes, dot_git.parent_path());
}

std::string worktree_refusal(const fs::path& top, const fs::path& root) {
  return "git refused: core.worktree points git at " + path_display(top) + ", not at " +
         path_display(root);
}

std::string gitdir_refusal(const fs::path& top, const fs::path& git_dir) {
  return "git refused: gitdir: in " + path_display(top / ".git") + " names " +
         path_display(git_dir) + ", which does not name this folder back";
}

// A linked worktree's git folder names the worktree's .git file; a submodule's names the
// submodule's folder with core.worktree.
bool names_folder_back(const fs::path& top, const fs::path& git_dir, const GitProbe& probe) {
  if (auto back = platform::read_regular_file_head(git_dir / "gitdir", kGitFileCap)) {
    auto named = named_folder(back->bytes, git_dir);
    if (named && *named == canonical_or_self(top / ".git")) return true;
  }
  auto worktree =
      probe({"config", "--file", (git_dir / "config").native(), "--get", "core.worktree"});
  if (!worktree) return false;
  auto named = named_folder(*worktree, git_dir);
  return named && *named == top;
}

std::expected<std::optional<GitView>, std::string> probe_view(const fs::path& root,
                                                              const GitProbe& probe) {
  auto out = probe({"rev-parse", "--show-toplevel", "--absolute-git-dir"});
  if (!out) return std::nullopt;
  const auto nl = out->find('\n');
  if (nl == std::string::npos) return std::nullopt;
  const fs::path top_text{std::string(text::trim_whitespace(out->substr(0, nl)))};
  const fs::path git_dir_text{std::string(text::trim_whitespace(out->substr(nl + 1)))};
  // Not git's answer (a stand-in program's): git then finds its own way or fails.
  if (!top_text.is_absolute() || !git_dir_text.is_absolute()) return std::nullopt;
  const fs::path top = canonical_or_self(top_text);
  const fs::path git_dir = canonical_or_self(git_dir_text);
  if (!is_under_root(root, top)) return std::unexpected(worktree_refusal(top, root));
  // Without core.worktree, git's top level is the folder whose .git it found.
  if (gitdir_named_by(top / ".git") != git_dir) return std::unexpected(worktree_refusal(top, root));
  if (!is_under_root(git_dir, top) && !names_folder_back(top, git_dir, probe)) {
    return std::unexpected(gitdir_refusal(top, git_dir));
  }
  return GitView{top, git_dir};
}

}  // namespace

std::expected<std::optional<GitView>, std::string> checked_git_view(const fs::path& root,
                                                                    const GitProbe& probe) {
  const auto state = state_of(root);
  {
    std::lock_guard lock(views_mutex);
    if (auto it = views.find(root.native()); it != views.end() && it->second.state == state) {
      return it->second.answer;
    }
  }
  auto answer = probe_view(root, probe);
  // Only a view accepted is kept: no repository found, git not answering, or a refusal, whose
  // cause (core.worktree in the config) the user may mend without touching .git, is asked
  // again next time.
  if (!answer || !*answer) return answer;
  std::lock_guard lock(views_mutex);
  if (views.size() >= kKeptViews) views.clear();
  views.insert_or_assign(root.native(), KeptView{state, answer});
  return answer;
}

}  // namespace zelk::services
