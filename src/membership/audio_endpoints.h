#pragma once
// Where the official speech and transcription models answer, tried in list order: on the
// official API host its own /v1 paths first and the site's membership paths second; on any
// other base that base's membership paths first and the official cloud second.
#include <array>
#include <string>
#include <string_view>

namespace zelk::membership {

struct AudioEndpoint {
  std::string transcription;
  std::string speech;
};

// `api_base` is normalised first (a blank one is the official cloud). The host test is a
// plain substring test, letter case significant.
std::array<AudioEndpoint, 2> membership_audio_endpoints(std::string_view api_base);

}  // namespace zelk::membership
