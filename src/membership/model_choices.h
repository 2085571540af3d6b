#pragma once
// The model ids offered for a provider kind that names no models of its own.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::membership {

// For "custom_openai" and "generic": the official ids in catalogue order, then "default".
// Other kinds get nothing here.
std::vector<std::string> fallback_model_ids(std::string_view provider_kind);

}  // namespace zelk::membership
