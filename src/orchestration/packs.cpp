/*
 * Reads workflow packs from a workspace, joins them with the built-in ones into one catalogue and
 * writes packs back as JSON. A file passes through a name check, a bounded read, the parser and
 * some normalising before it is listed, and a file that fails a step is skipped without an error.
 * Looking up a pack searches the same catalogue, so what can be found is exactly what is listed.
 */
#include "orchestration/packs.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "json/text_record.h"
#include "platform/regular_file.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::orchestration {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using json::TextRecord;
using json::TextValue;

// Some fields take a second, camel-case key, here "dependsOn", so hand-written packs may use
// either spelling. The 4 at the end is the least length of the array form: phase, label, subagent
// and prompt.
bool read_job_draft(TextValue& value, OrchJobDraft& j) {
  j = OrchJobDraft{};
  const TextRecord record{
      "struct OrchJobDraft",
      {
          {"phase", [&](TextValue& v) { return v.text(j.phase); }},
          {"label", [&](TextValue& v) { return v.text(j.label); }},
          {"subagent", [&](TextValue& v) { return v.text(j.subagent); }},
          {"prompt", [&](TextValue& v) { return v.text(j.prompt); }},
          {"depends_on", [&](TextValue& v) { return v.text_list(j.depends_on); },
           [&] { j.depends_on.clear(); }, "dependsOn"},
          json::opt_text_field("verify", j.verify),
          json::opt_text_field("verify_cwd", j.verify_cwd),
      },
      4};
  return value.record(record);
}

// A pack is a few kilobytes of JSON; a repository can carry anything under the name.
constexpr std::size_t kMaxPackFileBytes = 4 * 1024 * 1024;

// A file that cannot be read within the limit and one that is not valid UTF-8 give the same empty
// answer, so the text parser only gets valid UTF-8.
std::optional<std::string> read_pack_file(const fs::path& path) {
  auto text = platform::read_carried_file(path, kMaxPackFileBytes);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool is_pack_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  // Accepts "audit.json" but not "audit.example.json", so a sample can lie beside real packs
  // without being listed. The comparison is case-sensitive: "audit.JSON" is left out.
  return path.extension() == ".json" && !name.ends_with(".example.json");
}

}  // namespace

// Missing optional fields get a budget of 8, a concurrency of 2, empty phases and chain, and the
// source "built_in". Values are not range-checked here; the workspace loader does that afterwards.
// The array form needs at least the seven values up to jobs, leaving out only chain_next and
// source.
std::expected<OrchTemplate, std::string> parse_workflow_pack(std::string_view text) {
  OrchTemplate t;
  const TextRecord record{
      "struct OrchTemplate",
      {
          {"id", [&](TextValue& v) { return v.text(t.id); }},
          {"title", [&](TextValue& v) { return v.text(t.title); }},
          {"subtitle", [&](TextValue& v) { return v.text(t.subtitle); }},
          {"default_budget", [&](TextValue& v) { return v.u32(t.default_budget); },
           [&] { t.default_budget = 8; }, "defaultBudget"},
          {"max_concurrent", [&](TextValue& v) { return v.u32(t.max_concurrent); },
           [&] { t.max_concurrent = 2; }, "maxConcurrent"},
          {"phases", [&](TextValue& v) { return v.text_list(t.phases); },
           [&] { t.phases.clear(); }},
          {"jobs",
           [&](TextValue& v) {
             std::vector<OrchJobDraft> jobs;
             const bool read = v.list([&](TextValue& element) {
               OrchJobDraft job;
               if (!read_job_draft(element, job)) return false;
               jobs.push_back(std::move(job));
               return true;
             });
             // The jobs go into the pack only when the whole list was read.
             if (read) t.jobs = std::move(jobs);
             return read;
           }},
          {"chain_next", [&](TextValue& v) { return v.text_list(t.chain_next); },
           [&] { t.chain_next.clear(); }, "chainNext"},
          {"source", [&](TextValue& v) { return v.text(t.source); },
           [&] { t.source = "built_in"; }},
      },
      7};
  // A failed read drops the partly filled pack and returns only the error text.
  if (auto error = json::read_record_text(text, record)) return std::unexpected(error->to_string());
  return t;
}

std::vector<OrchTemplate> load_custom_workflow_templates(const fs::path& root) {
  std::vector<OrchTemplate> packs;
  std::error_code ec;
  fs::directory_iterator it(root / ".zelk" / "workflows", ec);
  // A workspace without the folder ends here with an empty list, which is an ordinary case and not
  // an error.
  if (ec) return packs;
  // The standard gives no order for directory entries, so the order of workspace packs can differ
  // between systems.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!is_pack_file_name(path)) continue;
    auto text = read_pack_file(path);
    if (!text) continue;
    auto pack = parse_workflow_pack(*text);
    // One broken pack must not hide the others, so it is passed over. A blank id is refused as
    // well, since a pack is looked up by its id.
    if (!pack || text::trim_whitespace(pack->id).empty()) continue;
    // Overwrites whatever the file says, including the parser's default, so a workspace pack
    // cannot present itself as built in.
    pack->source = "workspace";
    // A budget of 0 becomes 1 and one of 100 becomes 32.
    pack->default_budget = std::clamp<std::uint32_t>(pack->default_budget, 1, 32);
    // Likewise 0 becomes 1 and 50 becomes 8, so a pack always allows at least one job at a time.
    pack->max_concurrent = std::clamp<std::uint32_t>(pack->max_concurrent, 1, 8);
    packs.push_back(std::move(*pack));
  }
  return packs;
}

std::vector<OrchTemplate> list_orchestration_templates(const std::optional<fs::path>& root) {
  std::vector<OrchTemplate> catalogue = builtin_orchestration_templates();
  // Without a workspace only the built-in packs exist.
  if (!root) return catalogue;
  std::unordered_set<std::string> builtin_ids;
  for (const auto& pack : catalogue) builtin_ids.insert(text::ascii_lower(pack.id));
  for (auto& pack : load_custom_workflow_templates(*root)) {
    // Compared in lower case because the lookup ignores ASCII case too: "PR-Review" would
    // otherwise be listed but never found behind "pr-review". Two workspace packs with the same id
    // both stay in the list.
    if (builtin_ids.contains(text::ascii_lower(pack.id))) continue;
    catalogue.push_back(std::move(pack));
  }
  return catalogue;
}

std::optional<OrchTemplate> find_orchestration_template(std::string_view id,
                                                        const std::optional<fs::path>& root) {
  const std::string wanted = text::ascii_lower(text::trim_whitespace(id));
  for (auto& pack : list_orchestration_templates(root)) {
    // The first match wins, so of two workspace packs with equal ids the one listed earlier is
    // used. The list is a temporary of this loop, so the pack can be moved out of it.
    if (text::ascii_lower(pack.id) == wanted) return std::move(pack);
  }
  return std::nullopt;
}

// Writes the snake-case keys only; the reader accepts these as well as the camel-case ones.
Json write_orch_job_draft(const OrchJobDraft& job) {
  Json out = Json::object();
  out["phase"] = job.phase;
  out["label"] = job.label;
  out["subagent"] = job.subagent;
  out["prompt"] = job.prompt;
  out["depends_on"] = job.depends_on;
  out["verify"] = job.verify ? Json(*job.verify) : Json(nullptr);
  out["verify_cwd"] = job.verify_cwd ? Json(*job.verify_cwd) : Json(nullptr);
  return out;
}

// All nine keys are written even when a list is empty, and the text form of the result has what
// parse_workflow_pack expects.
Json write_orch_template(const OrchTemplate& pack) {
  Json jobs = Json::array();
  for (const auto& job : pack.jobs) jobs.push_back(write_orch_job_draft(job));
  Json out = Json::object();
  out["id"] = pack.id;
  out["title"] = pack.title;
  out["subtitle"] = pack.subtitle;
  out["default_budget"] = pack.default_budget;
  out["max_concurrent"] = pack.max_concurrent;
  out["phases"] = pack.phases;
  out["jobs"] = std::move(jobs);
  out["chain_next"] = pack.chain_next;
  out["source"] = pack.source;
  return out;
}

// The commands and built-in ids are spelled out by hand, so a change to the built-in packs needs a
// matching change here.
std::string orchestration_help_text() {
  const std::vector<std::string> lines = {
      "**Multi-agent orchestration** (ready waves run their jobs in parallel)",
      "",
      "- `/workflows` \u2014 catalog + recent runs",
      "- `/workflow pr-review [target]` \u2014 multi-dimension review + verify",
      "- `/workflow deep-research [topic]`",
      "- `/workflow codebase-audit [focus]`",
      "- `/workflow security-quick [focus]`",
      "- `/workflow <custom-id> [target]` \u2014 workspace `.zelk/workflows/*.json`",
      "- `/workflow resume [id-prefix]`",
      "- `/workflow retry [id-prefix]`",
      "- `/workflow chain a,b,c [target]`",
      "- `/workflow export [id-prefix]`",
      "",
      "Custom packs: `<workspace>/.zelk/workflows/*.json` (built-in ids cannot be shadowed).",
      "Win: each ready wave runs jobs in **parallel** (isolated conversation_id; max 4; "
      "auto-handle tools).",
  };
  return text::join(lines, "\n");
}

}  // namespace zelk::orchestration
