#include "host_tools/skills.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "conversation/custom_commands.h"
#include "json/args.h"
#include "platform/regular_file.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kSkillFile = "SKILL.md";
// A skill is a page of instructions; a larger file is not read at all.
constexpr std::size_t kMaxSkillFileBytes = 1024 * 1024;

struct SkillFolder {
  std::string_view scope;       // "project" or "user"
  std::string_view sub_path;    // under the root
  std::string_view list_label;  // the label in listings; empty: not listed
};

constexpr SkillFolder kProjectFolders[] = {
    {"project", ".morvek/skills", "project:.morvek/skills"},
    {"project", "skills", "project:skills"},
    {"project", ".agents/skills", "project:.agents/skills"},
};
// The home folder's plain "skills" is searched by name only: in a listing it would turn up
// whatever else the user keeps there.
constexpr SkillFolder kUserFolders[] = {
    {"user", ".morvek/skills", "user:~/.morvek/skills"},
    {"user", "skills", ""},
    {"user", ".agents/skills", "user:~/.agents/skills"},
};

struct Root {
  fs::path path;
  std::span<const SkillFolder> folders;
};

std::vector<Root> skill_roots(const Json& args) {
  std::vector<Root> roots;
  if (auto project = zelk::json::arg_string_any(args, {"workspace_root", "workspaceRoot", "root"}))
    roots.push_back({fs::path(*project), kProjectFolders});
  if (auto home = conversation::user_home_dir()) roots.push_back({*home, kUserFolders});
  return roots;
}

std::string path_text(const fs::path& path) {
  return text::decode_utf8_lossy(path.string());
}

// The sub-folders of `folder` that hold a regular SKILL.md, in listing order. A folder
// that cannot be listed, and entries that cannot be examined, are passed over.
std::vector<fs::path> skill_dirs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    if (!fs::is_regular_file(it->path() / kSkillFile, entry_ec) || entry_ec) continue;
    found.push_back(it->path());
  }
  return found;
}

// The whole text of a skill file, which a workspace can carry: read only when it is a regular
// file within the cap, else skipped with a warning naming it. `valid` when it is UTF-8.
struct SkillText {
  std::string bytes;
  bool valid = false;
};

std::expected<SkillText, std::string> read_skill_file(const fs::path& path) {
  auto text = platform::read_carried_file_or_reason(path, kMaxSkillFileBytes);
  if (!text) return std::unexpected(path_text(path) + ": " + text.error());
  SkillText skill{std::move(*text)};
  skill.valid = text::is_valid_utf8(skill.bytes);
  return skill;
}

// The first line with text that is not a heading, cut to 120 characters.
std::string skill_description(std::string_view content) {
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_whitespace(line);
    if (line.empty() || line.starts_with('#')) continue;
    return std::string(text::take_chars(line, kSkillDescriptionChars));
  }
  return {};
}

std::size_t skill_char_limit(const Json& args) {
  const Json* value = nullptr;
  if (args.is_object()) {
    // `maxChars` counts only when `max_chars` is not there at all.
    if (auto it = args.find("max_chars"); it != args.end()) {
      value = &*it;
    } else if (auto alt = args.find("maxChars"); alt != args.end()) {
      value = &*alt;
    }
  }
  const auto given = zelk::json::value_as_u64(value);
  if (!given) return kDefaultSkillChars;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(*given, kMinSkillChars, kMaxSkillChars));
}

struct SkillCandidate {
  std::string source;
  fs::path skill_file;
  bool exact = false;
};

bool names_match(const std::string& folder_name, const std::string& wanted_lower) {
  const std::string lower = text::ascii_lower(folder_name);
  return lower == wanted_lower || lower.find(wanted_lower) != std::string::npos;
}

std::vector<SkillCandidate> find_candidates(const Json& args, const std::string& wanted) {
  const std::string wanted_lower = text::ascii_lower(wanted);
  std::vector<SkillCandidate> candidates;
  for (const auto& root : skill_roots(args)) {
    for (const auto& folder : root.folders) {
      for (const auto& dir : skill_dirs(root.path / folder.sub_path)) {
        const std::string name = dir.filename().string();
        if (!names_match(name, wanted_lower)) continue;
        candidates.push_back({std::string(folder.scope) + "/" + std::string(folder.sub_path),
                              dir / kSkillFile, text::ascii_lower(name) == wanted_lower});
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.exact && !b.exact; });
  return candidates;
}

}  // namespace

Json list_skills(const Json& args) {
  std::vector<Json> entries;
  std::set<std::string> seen;
  for (const auto& root : skill_roots(args)) {
    for (const auto& folder : root.folders) {
      if (folder.list_label.empty()) continue;
      for (const auto& dir : skill_dirs(root.path / folder.sub_path)) {
        const fs::path file = dir / kSkillFile;
        std::string path = path_text(file);
        // A project root that is the home folder finds its skills twice: the first label stays.
        if (!seen.insert(path).second) continue;
        std::string name = path_text(dir.filename());
        if (name.empty()) name = "skill";
        auto content = read_skill_file(file);
        const bool readable = content && content->valid;
        entries.push_back({{"name", std::move(name)},
                           {"path", std::move(path)},
                           {"source", folder.list_label},
                           {"description", readable ? skill_description(content->bytes) : ""}});
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const auto& sa = a["source"].get_ref<const std::string&>();
    const auto& sb = b["source"].get_ref<const std::string&>();
    if (sa != sb) return sa < sb;
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return Json(std::move(entries));
}

protocol::Result<Json> get_skill(const Json& args) {
  auto wanted = zelk::json::arg_string_any(args, {"name", "skill", "id", "input"});
  if (!wanted) return std::unexpected(protocol::Error::invalid_argument("name required"));
  const std::size_t limit = skill_char_limit(args);

  const auto candidates = find_candidates(args, *wanted);
  if (candidates.empty()) {
    return Json{{"ok", false},
                {"found", false},
                {"name", *wanted},
                {"error", "skill `" + *wanted + "` not found under project/user skills dirs"}};
  }
  const auto& chosen = candidates.front();
  auto skill = read_skill_file(chosen.skill_file);
  if (!skill) return std::unexpected(protocol::Error(std::move(skill.error())));
  if (!skill->valid) return std::unexpected(protocol::Error("stream did not contain valid UTF-8"));

  const std::size_t total = text::count_chars(skill->bytes);
  const std::string body(text::take_chars(skill->bytes, limit));
  std::string name = path_text(chosen.skill_file.parent_path().filename());
  if (name.empty()) name = *wanted;
  return Json{
      {"ok", true},
      {"found", true},
      {"name", name},
      {"path", path_text(chosen.skill_file)},
      {"source", chosen.source},
      {"body", body},
      {"truncated", total > limit},
      {"chars", text::count_chars(body)},
      {"system_note", "[zelk.skill:" + name + "]\nFollow this skill when relevant:\n\n" + body}};
}

std::expected<std::string, std::string> invoke_skill(const Json& args,
                                                     const std::optional<std::string>& root) {
  const std::string requested =
      zelk::json::arg_string_any(args, {"name", "skill", "id"}).value_or(std::string());
  const std::string query(
      text::trim_whitespace(zelk::json::arg_string_any(args, {"query"}).value_or(std::string())));

  // The project root is the caller's checked one: a root the model named is not looked at,
  // so its skills never come from outside the workspaces.
  Json lookup = args.is_object() ? args : Json::object();
  for (const char* key : {"workspace_root", "workspaceRoot", "root"}) lookup.erase(key);
  if (root) lookup["workspace_root"] = *root;
  auto result = get_skill(lookup);
  if (!result) return std::unexpected(std::move(result.error().text));

  Json reply;
  if (result->value("found", Json()) == true) {
    const Json& name = (*result)["name"];
    const std::string skill = name.is_string() ? name.get<std::string>() : requested;
    const Json& body = (*result)["body"];
    std::string prompt =
        "# Skill: " + skill + "\n\n" + (body.is_string() ? body.get<std::string>() : "");
    if (!query.empty()) prompt += "\n\n## User request\n" + query;
    const Json& path = (*result)["path"];
    reply = {{"ok", true},
             {"skill", skill},
             {"path", path.is_string() ? path.get<std::string>() : ""},
             {"prompt", prompt}};
  } else {
    reply = {{"ok", false}, {"error", "skill_not_found"}, {"name", requested}};
  }
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelk::host_tools
