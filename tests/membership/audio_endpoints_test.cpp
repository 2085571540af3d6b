/*
 * Pins which audio addresses are built from a base address, and in which order. Each entry pairs a
 * transcription URL with a speech URL.
 */
#include "membership/audio_endpoints.h"

#include <gtest/gtest.h>

#include "membership/endpoints.h"

namespace zelk::membership {
namespace {

TEST(AudioEndpoints, TheOfficialHostFirstElseTheGivenBase) {
  const Endpoints e = endpoints();
  const auto official = membership_audio_endpoints("");
  EXPECT_EQ(official[0].transcription, e.cloud_api + "/v1/audio/transcriptions");
  EXPECT_EQ(official[0].speech, e.cloud_api + "/v1/audio/speech");
  EXPECT_EQ(official[1].transcription, e.site + "/api/membership/v1/audio/transcriptions");
  EXPECT_EQ(official[1].speech, e.site + "/api/membership/v1/audio/speech");

  // Blanks and the trailing slash are dropped before the path is added. The given base comes first
  // and the official host moves to second place.
  const auto other = membership_audio_endpoints(" https://relay.example/ ");
  EXPECT_EQ(other[0].transcription, "https://relay.example/api/membership/v1/audio/transcriptions");
  EXPECT_EQ(other[0].speech, "https://relay.example/api/membership/v1/audio/speech");
  EXPECT_EQ(other[1].speech, e.cloud_api + "/v1/audio/speech");

  // The host test keeps letter case: the official host in capitals is another base.
  std::string shouting = e.cloud_api;
  // toupper needs a value in the unsigned char range, so a negative char is converted first.
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(membership_audio_endpoints(shouting)[0].speech,
            shouting + "/api/membership/v1/audio/speech");
}

}  // namespace
}  // namespace zelk::membership
