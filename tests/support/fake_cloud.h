#pragma once
// The maker's cloud and web site as one member sees them, played on loopback servers by
// path: the three login paths (which take the member's e-mail address or user name with the
// right password, under any identifier key), the four profile paths, usage, boost (its read
// and its actions), schemes, settings sync (GET and PUT), the sign-in sessions (GET and
// DELETE), the audio speech and transcription paths and the official chat completions (each
// a bearer of the member's token, else 401; the search model answers one whole completion),
// and the site's browser sign-in page, which redirects to its `redirect` with the token.
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_provider.h"

namespace zelk::testing {

struct CloudMember {
  std::string id = "member-1";
  std::string email = "ada@example.test";
  std::string username = "ada";
  std::string password = "right horse battery";
  std::string token = "member-session-token-5e1d";
  std::string plan_id = "pro";
  // The reply of the official chat model.
  std::string chat_reply = "hello from the official cloud";
  // The answer of the search model, a JSON text naming its sources.
  std::string search_reply =
      R"({"answer":"zelk is a workbench","sources":[{"title":"Zelk home","url":"https://zelk.example/","snippet":"the workbench"}]})";
  std::string speech_data_url = "data:audio/wav;base64,UklGRiQAAABXQVZF";
  std::string transcript = "  hello from the recording \n";
};

// An invite code the cloud refuses with `ok` false.
inline constexpr const char* kRefusedInviteCode = "NOPE";
// The sessions the cloud lists for the member.
nlohmann::json cloud_sessions();

// The member record as the profile paths answer it.
nlohmann::json cloud_member_record(const CloudMember& member);
// The scheme the cloud lists besides nothing else.
inline constexpr const char* kCloudOnlySchemeId = "cloud_member_pick";

void serve_cloud_member(FakeProvider& cloud, const CloudMember& member);
void serve_sign_in_page(FakeProvider& site, const std::string& token);

}  // namespace zelk::testing
