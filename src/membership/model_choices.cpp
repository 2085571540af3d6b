/*
 * Matches the provider kind exactly, case included, then appends "default" to its own copy of the
 * catalogue's ids.
 */
#include "membership/model_choices.h"

#include "membership/catalogue.h"

namespace zelk::membership {

std::vector<std::string> fallback_model_ids(std::string_view provider_kind) {
  if (provider_kind != "custom_openai" && provider_kind != "generic") return {};
  auto ids = official_product_model_ids();
  ids.emplace_back("default");
  return ids;
}

}  // namespace zelk::membership
