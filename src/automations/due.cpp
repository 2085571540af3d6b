/*
 * Decides which automations came due since they last fired and converts them to and from cards.
 * find_due_automations works on a copy of the fire times and returns it updated next to the due
 * list, so the caller has to store that map for an occurrence not to come up again.
 * build_automation_card puts the slug in the card's source key, and
 * automation_slug_from_source_key gets it back from there. is_heartbeat_fresh stands apart and
 * judges only a heartbeat's date and process.
 */
#include "automations/due.h"

#include "runtime/process_alive.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::automations {

DueCheck find_due_automations(const std::vector<RegisteredWorkspace>& workspaces,
                              const DefinitionsByRoot& definitions, const LastFired& last_fired,
                              Instant now) {
  DueCheck check;
  check.last_fired = last_fired;
  const std::string now_text = format_tick_time(now);
  ZoneOffsets zone;
  for (const auto& workspace : workspaces) {
    const auto found = definitions.find(workspace.root);
    // A root without loaded definitions is passed over, and its earlier fire times stay in the
    // map.
    if (found == definitions.end()) continue;
    for (const auto& definition : found->second) {
      if (!is_automation_runnable(definition)) continue;
      ++check.runnable_automations;
      const std::string key = workspace.root + "|" + definition.slug;
      const auto stored = check.last_fired.find(key);
      if (stored == check.last_fired.end()) {
        // Seen for the first time: it starts counting from this tick.
        check.last_fired.emplace(key, now_text);
        continue;
      }
      Instant last = text::parse_rfc3339(stored->second).value_or(now);
      if (last > now) {
        last = now;
        stored->second = now_text;
      }
      // The last fire is also the anchor, so missed intervals collapse into one. With "every 1h",
      // a last fire at 09:00 and now 12:30, the automation is due once for 10:00; 12:30 is stored
      // and the next fire is 13:30.
      const auto next = next_automation_fire(*definition.parsed_schedule, last, last, zone);
      if (!next || *next > now) continue;
      check.due.push_back({definition, workspace.root, workspace.workspace_id, *next});
      stored->second = now_text;
    }
  }
  return check;
}

ProposedAction build_automation_card(const DueAutomation& due, Instant now) {
  const auto& d = due.definition;
  const std::string schedule =
      d.parsed_schedule ? format_automation_schedule(*d.parsed_schedule) : d.schedule;
  ProposedAction card;
  card.schema = "zelk.proposed-action.v1";
  card.id = text::Uuid::new_v4().to_string();
  card.kind = "automation_due";
  card.title = "Automation due: " + d.name;
  card.why = "Scheduled " + schedule + " \u00b7 came due at " + local_hour_minute(due.due_at) +
             " while zelk was not watching.";
  card.action =
      "Approve to run it now in Agent Chat, defer to be asked again, or dismiss this "
      "occurrence.\n\n" +
      std::string(text::take_chars(d.prompt, 400));
  card.status = "open";
  card.source = "zelkd.schedule";
  card.workspace_id = due.workspace_id;
  // Built from the due time, not from now, so the key names the occurrence. A slug holds only
  // letters, digits and dashes, so the "#" separators stay unambiguous.
  card.source_key = "automation#" + d.slug + "#" + format_tick_time(due.due_at);
  card.created_at = format_tick_time(now);
  return card;
}

std::optional<std::string> automation_slug_from_source_key(std::string_view key) {
  const auto first = key.find('#');
  if (first == std::string_view::npos || key.substr(0, first) != "automation") return std::nullopt;
  const auto rest = key.substr(first + 1);
  const auto slug = rest.substr(0, rest.find('#'));
  if (slug.empty()) return std::nullopt;
  return std::string(slug);
}

std::string describe_automation(const AutomationDefinition& d,
                                std::optional<std::string_view> due_text) {
  std::string footer = "\u2014 zelk automation `" + d.slug + "`";
  if (d.parsed_schedule) footer += " (" + format_automation_schedule(*d.parsed_schedule) + ")";
  if (due_text) footer += ", due " + std::string(*due_text);
  if (d.budget_minutes) footer += ", budget " + std::to_string(*d.budget_minutes) + " min";
  return d.prompt + "\n\n" + footer;
}

bool is_heartbeat_fresh(const Heartbeat& heartbeat, Instant now) {
  const auto last = text::parse_rfc3339(heartbeat.last_tick_at);
  if (!last) return false;
  // Without this branch the negative age of a heartbeat from the future would always pass the
  // limit below. Only here is the process checked; a past heartbeat counts by age alone.
  if (*last > now) {
    return *last - now <= std::chrono::seconds(kHeartbeatAheadSeconds) &&
           runtime::process_alive(static_cast<int>(heartbeat.pid));
  }
  // Fractions are cut off, so 179.9 seconds is still fresh and 180 is not.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
  return age < kHeartbeatFreshSeconds;
}

}  // namespace zelk::automations
