#pragma once
// Official schemes: which official model plays each agent role. Role models always come
// from the three built-in schemes; a scheme id only the cloud service knows resolves to
// "cloud_auto".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "membership/records.h"

namespace zelk::membership {

enum class SchemeRole { primary, scout, plan, review, subagent };

// "primary", "scout", "plan", "review", "subagent".
std::string_view scheme_role_key(SchemeRole role);
// The model a role gets when a scheme names none.
std::string_view scheme_role_default_model(SchemeRole role);

// The scheme's trimmed model for the role when `roles` holds a non-blank text under the
// role's key; the role's default model otherwise.
std::string scheme_role_model(const OfficialScheme& scheme, SchemeRole role);
std::string primary_role_model(const OfficialScheme& scheme);

// The id of the scheme selected when none is chosen.
inline constexpr std::string_view kDefaultSchemeId = "cloud_auto";

// cloud_auto, cloud_economy, cloud_quality, built anew on each call.
std::vector<OfficialScheme> official_routing_presets();

// The scheme of `schemes` whose id equals the trimmed id exactly; else the list's
// "cloud_auto"; else the built-in "cloud_auto". No id or a blank one asks for "cloud_auto".
OfficialScheme official_scheme_by_id(const std::optional<std::string>& id,
                                     const std::vector<OfficialScheme>& schemes);

// The role's model in the built-in scheme that `scheme_id` resolves to.
std::string builtin_scheme_role_model(SchemeRole role, const std::optional<std::string>& scheme_id);

// The role a subagent or job name plays; never `primary`.
SchemeRole scheme_role_for_agent_kind(std::string_view agent_kind);

// The model for a child agent of that kind under the scheme.
std::string resolve_official_model_for_role(std::string_view agent_kind,
                                            const std::optional<std::string>& scheme_id);

// The model that reviews work done by `executing_model`: never the same one, and never
// "auto".
std::string official_review_model(std::string_view executing_model,
                                  const std::optional<std::string>& scheme_id);

enum class OfficialTaskKind { review, search, scout, plan, subagent };

std::string official_model_for_task(OfficialTaskKind kind, std::string_view executing_model,
                                    const std::optional<std::string>& scheme_id);

}  // namespace zelk::membership
