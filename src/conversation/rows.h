#pragma once
// Rows the agent commands send to the front end: a conversation's messages and the model
// choices of a provider. Objects with sorted keys.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"

namespace zelk::conversation {

// Roles in lower case here ("user"), unlike the stored record.
nlohmann::json messages_to_json(const std::vector<Message>& messages);
nlohmann::json collect_model_rows(const std::vector<std::string>& model_ids,
                                  std::string_view provider);
// "official_cloud" for "auto" and for ids of six bytes or more that begin with "morvek".
std::string_view model_track(std::string_view model_id);

}  // namespace zelk::conversation
