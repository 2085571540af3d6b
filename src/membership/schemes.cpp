/*
 * Maps a kind of agent or task to the official model that should run it. The path runs from agent
 * kind to role, from scheme id to one of the built-in presets, and from the two together to a
 * model id. Each step has a fallback, so an unknown kind, an unknown scheme or an unusable role
 * entry still ends in a model. Reviews take one more step, which keeps the reviewer apart from the
 * executing model. The presets are built anew on each call, so nothing is shared or cached.
 */
#include "membership/schemes.h"

#include <array>

#include "membership/catalogue.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;

// `models` is positional and must follow the order of `roles` below: primary, scout, plan, review,
// subagent. The third entry of "cloud_economy", "morvek-2.1", is thus its plan model. A new role
// needs both arrays to grow together.
OfficialScheme preset(std::string id, std::string_view label_en, std::string_view label_zh,
                      std::string_view hint_en, std::string_view hint_zh,
                      std::array<std::string_view, 5> models) {
  OfficialScheme s;
  s.id = std::move(id);
  s.label = Json{{"en", label_en}, {"zh", label_zh}};
  s.hint = Json{{"en", hint_en}, {"zh", hint_zh}};
  s.roles = Json::object();
  const SchemeRole roles[] = {SchemeRole::primary, SchemeRole::scout, SchemeRole::plan,
                              SchemeRole::review, SchemeRole::subagent};
  for (std::size_t i = 0; i < models.size(); ++i) {
    s.roles[std::string(scheme_role_key(roles[i]))] = models[i];
  }
  s.track = "official_cloud";
  return s;
}

}  // namespace

// These names are also the keys inside a scheme's roles object, written by preset and looked up by
// scheme_role_model, so renaming one makes existing schemes fall back to the default model for
// that role.
std::string_view scheme_role_key(SchemeRole role) {
  switch (role) {
    case SchemeRole::primary:
      return "primary";
    case SchemeRole::scout:
      return "scout";
    case SchemeRole::plan:
      return "plan";
    case SchemeRole::review:
      return "review";
    case SchemeRole::subagent:
      return "subagent";
  }
  return "subagent";
}

std::string_view scheme_role_default_model(SchemeRole role) {
  switch (role) {
    case SchemeRole::primary:
      return "auto";
    case SchemeRole::scout:
    case SchemeRole::subagent:
      return "morvek-2.1-fast";
    case SchemeRole::plan:
      return "morvek-2.1-pro";
    case SchemeRole::review:
      return "morvek-2.1-rev";
  }
  return "auto";
}

// Since a scheme's roles are not checked when read, each shape is tested here. A missing key, a
// value that is not a string and a blank string all lead to the role's default model.
std::string scheme_role_model(const OfficialScheme& scheme, SchemeRole role) {
  if (scheme.roles.is_object()) {
    const auto it = scheme.roles.find(scheme_role_key(role));
    if (it != scheme.roles.end() && it->is_string()) {
      const std::string_view model = text::trim_whitespace(it->get_ref<const std::string&>());
      if (!model.empty()) return std::string(model);
    }
  }
  return std::string(scheme_role_default_model(role));
}

std::string primary_role_model(const OfficialScheme& scheme) {
  return scheme_role_model(scheme, SchemeRole::primary);
}

// The list must not be empty, and its first entry is the last resort of official_scheme_by_id, so
// the order matters.
std::vector<OfficialScheme> official_routing_presets() {
  std::vector<OfficialScheme> out;
  out.push_back(
      preset("cloud_auto", "Auto (recommended)", "Auto 推荐",
             "Balanced main · fast scout/agent · strong plan/review",
             "主循环均衡 · 侦察/子代理走快 · 方案/审查走强",
             {"auto", "morvek-2.1-fast", "morvek-2.1-pro", "morvek-2.1-rev", "morvek-2.1-fast"}));
  out.push_back(preset(
      "cloud_economy", "Economy", "省钱", "Prefer fast pool · daily coding / triage",
      "尽量走快池 · 适合日常改码与排障",
      {"morvek-2.1-fast", "morvek-2.1-fast", "morvek-2.1", "morvek-2.1-fast", "morvek-2.1-fast"}));
  out.push_back(
      preset("cloud_quality", "Quality", "质量优先", "Stronger primary · plan/review pro/rev",
             "主循环与子代理更强 · 规划/审查走 pro/rev",
             {"morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro", "morvek-2.1-rev", "morvek-2.1"}));
  return out;
}

// Tries the wanted id, then the default id in the same list, then the first built-in preset, so
// even an empty list yields a scheme. Ids are trimmed but compared with case. The result is a copy
// and does not depend on the list's lifetime.
OfficialScheme official_scheme_by_id(const std::optional<std::string>& id,
                                     const std::vector<OfficialScheme>& schemes) {
  std::string wanted = id ? std::string(text::trim_whitespace(*id)) : std::string();
  if (wanted.empty()) wanted = kDefaultSchemeId;
  for (const auto& s : schemes) {
    if (s.id == wanted) return s;
  }
  for (const auto& s : schemes) {
    if (s.id == kDefaultSchemeId) return s;
  }
  return official_routing_presets().front();
}

// Looks only among the built-in presets; the id of any other scheme gets the default one's model.
std::string builtin_scheme_role_model(SchemeRole role,
                                      const std::optional<std::string>& scheme_id) {
  return scheme_role_model(official_scheme_by_id(scheme_id, official_routing_presets()), role);
}

// The first match wins, so the order settles mixed names: "plan-review" is a plan and
// "explore-plan" is a scout. A kind that matches nothing counts as a subagent.
SchemeRole scheme_role_for_agent_kind(std::string_view agent_kind) {
  const std::string kind = fold_model_id(agent_kind);
  if (kind.find("explore") != std::string::npos) return SchemeRole::scout;
  if (kind.find("scout") != std::string::npos) return SchemeRole::scout;
  if (kind.find("plan") != std::string::npos) return SchemeRole::plan;
  // "verif" rather than "verify", so that a verifier (and a verification job) reviews too.
  if (kind.find("verif") != std::string::npos) return SchemeRole::review;
  if (kind.find("review") != std::string::npos) return SchemeRole::review;
  return SchemeRole::subagent;
}

std::string resolve_official_model_for_role(std::string_view agent_kind,
                                            const std::optional<std::string>& scheme_id) {
  return builtin_scheme_role_model(scheme_role_for_agent_kind(agent_kind), scheme_id);
}

// Keeps a model from reviewing its own work. Under "cloud_economy" the review model is
// "morvek-2.1-fast"; if that is also executing, the answer is "morvek-2.1-rev" instead.
std::string official_review_model(std::string_view executing_model,
                                  const std::optional<std::string>& scheme_id) {
  const std::string review = builtin_scheme_role_model(SchemeRole::review, scheme_id);
  const std::string executing = fold_model_id(executing_model);
  // A scheme that names "auto" for review is passed over too, since that does not say which model
  // would run.
  if (!text::ascii_equals_nocase(review, "auto") && !text::ascii_equals_nocase(review, executing)) {
    return review;
  }
  // If the executing model is itself a "rev" one, the review goes to "morvek-2.1-pro", so the two
  // still differ.
  return executing.find("rev") != std::string::npos ? "morvek-2.1-pro" : "morvek-2.1-rev";
}

// Only a review looks at the executing model. Search has no role in a scheme, so its model is
// fixed whatever the scheme id.
std::string official_model_for_task(OfficialTaskKind kind, std::string_view executing_model,
                                    const std::optional<std::string>& scheme_id) {
  switch (kind) {
    case OfficialTaskKind::review:
      return official_review_model(executing_model, scheme_id);
    case OfficialTaskKind::search:
      return "morvek-2.1-search";
    case OfficialTaskKind::scout:
      return builtin_scheme_role_model(SchemeRole::scout, scheme_id);
    case OfficialTaskKind::plan:
      return builtin_scheme_role_model(SchemeRole::plan, scheme_id);
    case OfficialTaskKind::subagent:
      return builtin_scheme_role_model(SchemeRole::subagent, scheme_id);
  }
  return builtin_scheme_role_model(SchemeRole::subagent, scheme_id);
}

}  // namespace zelk::membership
