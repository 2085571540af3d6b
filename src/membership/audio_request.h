#pragma once
// One POST to an audio address of the maker's cloud with the member's token, as the family
// audio commands and the agents' speech and music tools make it.
#include <chrono>
#include <optional>
#include <string>

#include "http/client.h"

namespace zelk::membership {

struct AudioPost {
  std::string url;
  std::string token;
  std::string content_type;
  std::optional<std::string> accept;
  std::string body;
  std::chrono::milliseconds total_timeout{60'000};
};

http::Result<http::Response> post_audio(const AudioPost& post);

// "audio HTTP <status>: " and the first 180 characters of the body.
std::string audio_status_error(int status, std::string_view body);

}  // namespace zelk::membership
