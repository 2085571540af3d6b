/*
 * Builds two pairs of transcription and speech addresses from the caller's base and the configured
 * endpoints, in the order they are to be tried.
 */
#include "membership/audio_endpoints.h"

#include "membership/catalogue.h"
#include "membership/endpoints.h"

namespace zelk::membership {
namespace {

AudioEndpoint audio_pair(const std::string& root) {
  return {root + "/audio/transcriptions", root + "/audio/speech"};
}

}  // namespace

std::array<AudioEndpoint, 2> membership_audio_endpoints(std::string_view api_base) {
  const Endpoints e = endpoints();
  const std::string base = normalize_official_api_base(api_base);
  const std::string host = e.official_api_host();
  // An empty host would be found in any base, so without the first test every base would count as
  // the official one.
  if (!host.empty() && base.find(host) != std::string::npos) {
    return {audio_pair(base + "/v1"), audio_pair(e.site + "/api/membership/v1")};
  }
  return {audio_pair(base + "/api/membership/v1"), audio_pair(e.cloud_api + "/v1")};
}

}  // namespace zelk::membership
