/*
 * Turns a password or a pasted key into a stored membership token. A password is first exchanged
 * for a token by trying several login paths and body shapes; a pasted key is the token already.
 * Both ways then ask for the member's profile and meet in finish_sign_in, which stores the token
 * before it applies the official provider. The requests go to the API base held in the shared host
 * state, which set_membership_api_base replaces, so a new base has to be set before signing in.
 */
#include "membership_commands/sign_in.h"

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "json/args.h"
#include "json/text_parser.h"
#include "membership/account_status.h"
#include "membership/catalogue.h"
#include "membership/cloud_reads.h"
#include "membership/cloud_request.h"
#include "membership/credential_ids.h"
#include "membership/endpoints.h"
#include "membership_commands/official_provider.h"
#include "membership_commands/stored_entries.h"
#include "provider/kinds.h"
#include "text/utf8.h"

namespace zelk::membership_commands {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Holds for one request, not for the whole login. An identifier without an @ can lead to 3 paths
// times 4 bodies, 12 requests, each with its own 30 seconds.
constexpr auto kLoginTimeout = 30s;
// Tried in this order; the bodies are all tried on one path before the next path is used.
constexpr std::array<std::string_view, 3> kLoginPaths = {
    "/api/membership/auth/login", "/api/membership/login", "/api/auth/login"};

// The request bodies to try, in order: an e-mail address as email first, any other
// identifier as username first.
std::vector<Json> login_candidates(const std::string& identifier, const std::string& password) {
  std::vector<std::string_view> keys;
  // An identifier with an @ gives two bodies, email then username; one without gives four,
  // username, email, login and identifier. The identifier and password are the same in each, and
  // only the key's name changes.
  if (identifier.find('@') != std::string::npos) {
    keys = {"email", "username"};
  } else {
    keys = {"username", "email", "login", "identifier"};
  }
  std::vector<Json> bodies;
  for (std::string_view key : keys) {
    bodies.push_back(Json{{std::string(key), identifier}, {"password", password}});
  }
  return bodies;
}

// The token of a login answer: the first of its keys that is present decides.
std::optional<std::string> login_token(const Json& answer) {
  const Json* found = nullptr;
  for (std::string_view key : {"token", "accessToken", "access_token"}) {
    if ((found = json::member(answer, key))) break;
  }
  // The session's token is looked up only when none of the three keys is there. A key that is
  // present but not a string, such as "token": null, ends in no token even if the session holds
  // one.
  if (!found) {
    if (const Json* session = json::member(answer, "session"))
      found = json::member(*session, "token");
  }
  if (found && found->is_string()) return found->get<std::string>();
  return std::nullopt;
}

struct LoginOutcome {
  std::string token;
  std::optional<membership::MembershipUser> user;
};

// Stops at the first answer that has a success status, parses as JSON and carries a token. Every
// other outcome moves on to the next body or path, because a service may refuse one key name or
// path and accept another.
std::expected<LoginOutcome, std::string> try_logins(const std::string& api_base,
                                                    const std::vector<Json>& bodies) {
  // Stands when no attempt leaves an error text of its own, for instance when the successful
  // answers are all unreadable as JSON.
  std::string last_error = "login failed";
  for (std::string_view path : kLoginPaths) {
    for (const Json& body : bodies) {
      membership::CloudCall call;
      call.method = "POST";
      call.url = membership::cloud_url(api_base, path);
      call.json_body = body.dump();
      call.total_timeout = kLoginTimeout;
      auto answer = membership::send_cloud_call(call);
      if (!answer.ok()) {
        last_error = answer.error->message;
        continue;
      }
      if (!membership::is_success_status(answer.value.status)) {
        // Later errors overwrite earlier ones, so the caller sees the last one recorded, which may
        // belong to a different path than the one that knew the member.
        last_error = membership::status_error_text(answer.value.status, answer.value.body);
        continue;
      }
      const auto parsed = zelk::json::parse_text(answer.value.body);
      if (!parsed) continue;
      auto token = login_token(*parsed);
      if (!token) {
        last_error = "response missing token";
        continue;
      }
      LoginOutcome outcome{std::move(*token), std::nullopt};
      if (const Json* user = json::member(*parsed, "user")) {
        // A user that cannot be read does not undo the login: the token is enough, and the profile
        // may still be fetched afterwards.
        if (auto read = membership::read_membership_user(*user)) outcome.user = std::move(*read);
      }
      return outcome;
    }
  }
  return std::unexpected(last_error);
}

Json user_view(const std::optional<membership::MembershipUser>& user) {
  return user ? membership::write_membership_user(*user) : Json(nullptr);
}

// Stores the token and applies the official provider; a failed application leaves the
// member signed in without it.
std::expected<Json, std::string> finish_sign_in(
    agent_state::AgentHostState& state, const std::string& token,
    const std::optional<membership::MembershipUser>& user) {
  // The token is stored first, and a failure here ends the sign-in before the provider is touched.
  // Once it is stored, a provider that cannot be applied shows as a null official_provider beside
  // "ok": true.
  if (auto stored = store_membership_credentials(state, token); !stored) {
    return std::unexpected(stored.error());
  }
  auto applied = apply_official_provider(state);
  return Json{{"official_provider", applied ? std::move(*applied) : Json(nullptr)},
              {"ok", true},
              {"signed_in", true},
              {"user", user_view(user)}};
}

}  // namespace

std::expected<Json, std::string> login_with_password(const Json& args,
                                                     agent_state::AgentHostState& state) {
  auto identifier =
      json::arg_string_any(args, {"email", "username", "login", "identifier", "user"});
  if (!identifier) return std::unexpected(std::string("email or username required"));
  auto password = json::arg_string_any(args, {"password"});
  if (!password) return std::unexpected(std::string("password required"));
  const std::string api_base = state.membership.official_api_base();
  // The trimmed identifier is what gets sent, while login_identity in the result repeats the text
  // as given. The password is passed on untrimmed, since white space can be part of it.
  const std::string trimmed(text::trim_whitespace(*identifier));
  if (trimmed.empty()) return std::unexpected(std::string("email or username required"));

  auto login = try_logins(api_base, login_candidates(trimmed, *password));
  if (!login) return std::unexpected(login.error());
  std::optional<membership::MembershipUser> user = std::move(login->user);
  // A fetched profile replaces the user from the login answer; if the fetch fails, that user
  // stays, and it may be empty.
  if (auto profile = membership::fetch_membership_profile(api_base, login->token)) {
    user = std::move(*profile);
  }
  auto result = finish_sign_in(state, login->token, user);
  // The two members below are written into the result object, so an error has to leave first.
  if (!result) return result;
  (*result)["education"] = user ? membership::build_education_summary(*user) : Json(nullptr);
  (*result)["login_identity"] = *identifier;
  return result;
}

std::expected<Json, std::string> login_with_api_key(const Json& args,
                                                    agent_state::AgentHostState& state) {
  auto key = json::arg_string_any(args, {"api_key", "apiKey", "token", "key"});
  if (!key) return std::unexpected(std::string("api_key required"));
  const std::string token(text::trim_whitespace(*key));
  if (token.empty()) return std::unexpected(std::string("api key empty"));
  std::optional<membership::MembershipUser> user;
  // A failed profile read leaves the user null and the sign-in goes on.
  if (auto profile =
          membership::fetch_membership_profile(state.membership.official_api_base(), token)) {
    user = std::move(*profile);
  }
  return finish_sign_in(state, token, user);
}

std::expected<void, std::string> store_membership_credentials(agent_state::AgentHostState& state,
                                                              std::string_view token) {
  using credentials::CredentialKind;
  // One handle serves both writes and is gone when this function returns, before finish_sign_in
  // goes on to the provider.
  auto store = state.lock_credentials();
  if (auto put = put_entry(*store, membership::kMembershipToken, CredentialKind::api_key, token);
      !put) {
    return std::unexpected(put.error().to_string());
  }
  (void)put_entry(*store, membership::kOfficialApiKey, CredentialKind::api_key, token);
  return {};
}

Json browser_sign_in_url(const Json& args) {
  const std::string site =
      json::or_default(json::arg_string_any(args, {"site"}), membership::endpoints().site);
  const std::string redirect =
      json::or_default(json::arg_string_any(args, {"redirect"}), membership::kSignInRedirect);
  return Json{{"note",
               "Open in system browser; complete login; app captures "
               "zelk://auth/callback?token=…"},
              {"redirect", redirect},
              {"url", membership::site_sign_in_url(site, redirect)}};
}

std::expected<Json, std::string> set_membership_api_base(const Json& args,
                                                         agent_state::AgentHostState& state) {
  auto base = json::arg_string_any(args, {"api_base", "apiBase", "base"});
  if (!base) return std::unexpected(std::string("api_base required"));
  // The host check runs on the normalised text, the same text that is then kept, so what was
  // checked and what is used cannot differ. A refused base leaves the old one in place.
  std::string normalised = membership::normalize_official_api_base(*base);
  if (!provider::is_official_cloud_host(normalised)) {
    return std::unexpected(std::string("api_base must name the official cloud"));
  }
  state.membership.set_official_api_base(normalised);
  return Json{{"api_base", std::move(normalised)}};
}

}  // namespace zelk::membership_commands
