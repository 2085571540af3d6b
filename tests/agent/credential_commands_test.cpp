// Stored secrets through the agent stop: references with masked forms go out, the secret
// never does, and refused input stores nothing.
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// A text that is easy to search for in answers and errors. Its 25 bytes also enter into the size
// reported for an oversized secret below.
constexpr const char* kSecret = "sk-LEAK-CANARY-0123456789";

// Reads the secret straight from the credential state, since the commands do not give it out. An
// error comes back in angle brackets, so it cannot pass for a stored secret.
class Credentials : public AgentWithoutStore {
 protected:
  std::string secret_of(const std::string& id) {
    auto secret = ctx_.state->lock_credentials()->get_credential_secret(id);
    return secret ? *secret : "<" + secret.error().to_string() + ">";
  }
};

TEST_F(Credentials, KindTextsMapToTheStoredKindAndAnswerTheirLowerCaseNames) {
  // Case does not matter and the underscore may be left out. Any other value here, including a
  // number or null, becomes an API key instead of an error.
  const std::pair<json, std::string> cases[] = {
      {"SSH_Password", "sshpassword"},
      {"sshpassword", "sshpassword"},
      {"ssh_PASSPHRASE", "sshpassphrase"},
      {"SshPassphrase", "sshpassphrase"},
      {"Generic", "generic"},
      {"api-key", "apikey"},
      {"token", "apikey"},
      {5, "apikey"},
      {nullptr, "apikey"},
  };
  for (const auto& [kind, answered] : cases) {
    // The same id is used throughout, so each put replaces the one before.
    const json ref = ok("credential_put", {{"id", "k"}, {"secret", kSecret}, {"kind", kind}});
    EXPECT_EQ(ref["kind"], answered) << kind;
  }
}

TEST_F(Credentials, PutAnswersTheReferenceAndMigrateIsTheSameCommand) {
  const json args = {{"id", "provider.openai"}, {"secret", kSecret}};
  const json ref = ok("credential_put", args);
  // Without a label one is made from the id. The mask keeps the first two and last four
  // characters.
  EXPECT_EQ(ref, (json{{"id", "provider.openai"},
                       {"kind", "apikey"},
                       {"label", "provider.openai credential"},
                       {"masked", "sk...6789"}}));
  EXPECT_EQ(ok("credential_migrate_from_plaintext", args), ref);
  // An empty secret is accepted and stored as such; only a missing or non-text one is refused.
  EXPECT_EQ(ok("credential_put", {{"id", "p"}, {"secret", ""}, {"label", "Mine"}})["label"],
            "Mine");
  EXPECT_EQ(secret_of("provider.openai"), kSecret);
  EXPECT_EQ(secret_of("p"), "");
}

TEST_F(Credentials, RefusedPutsStoreNothingAndSayWhy) {
  struct Case {
    json args;
    std::string error;
  };
  // The sizes add up: 65536 + 25 bytes gives the 65561 in the message, and the label is one byte
  // over the same limit. An id of blanks alone counts as invalid, not as missing.
  const Case cases[] = {
      {nullptr, "id required"},
      {{{"id", 3}, {"secret", kSecret}}, "id required"},
      {{{"id", "x"}}, "secret required"},
      {{{"id", "x"}, {"secret", 42}}, "secret required"},
      {{{"id", "a/b"}, {"secret", kSecret}}, "invalid credential reference: a/b"},
      {{{"id", "a\\b"}, {"secret", kSecret}}, "invalid credential reference: a\\b"},
      {{{"id", "  "}, {"secret", kSecret}}, "invalid credential reference:   "},
      {{{"id", "x"}, {"secret", kSecret + std::string(64 * 1024, 'x')}},
       "credential too large: secret of 65561 bytes is over the limit of 65536 bytes"},
      {{{"id", "x"}, {"secret", kSecret}, {"label", std::string(64 * 1024 + 1, 'l')}},
       "credential too large: label of 65537 bytes is over the limit of 65536 bytes"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"credential_put", "credential_migrate_from_plaintext"}) {
      const std::string text = error(cmd, c.args);
      EXPECT_EQ(text, c.error) << c.args;
      // The refusal goes back to the caller, so it must not quote the secret it was given.
      EXPECT_EQ(text.find(kSecret), std::string::npos);
    }
  }
  // One look at the end is enough for all cases, since any put that got through would still be
  // listed.
  EXPECT_EQ(ok("credential_list"), json::array());
  EXPECT_EQ(secret_of("a/b"), "<credential not found: a/b>");
}

TEST_F(Credentials, ListShowsMaskedFormsAndDeleteOfAnUnknownIdIsNull) {
  ok("credential_put", {{"id", "one"}, {"secret", kSecret}, {"kind", "generic"}});
  // At five characters, showing two in front and four behind would give the whole secret away, so
  // the mask shows nothing of it.
  ok("credential_put", {{"id", "two"}, {"secret", "short"}});
  const json listed = ok("credential_list", {{"ignored", true}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.dump().find(kSecret), std::string::npos);
  // Keyed by id, so the check does not depend on the order of the list.
  std::map<std::string, std::string> masked;
  for (const auto& ref : listed) masked[ref["id"]] = ref["masked"];
  EXPECT_EQ(masked["one"], "sk...6789");
  EXPECT_EQ(masked["two"], "****");

  EXPECT_EQ(error("credential_delete", {{"id", 1}}), "id required");
  EXPECT_EQ(ok("credential_delete", {{"id", "never"}}), nullptr);
  EXPECT_EQ(ok("credential_delete", {{"id", "one"}}), nullptr);
  EXPECT_EQ(ok("credential_list").size(), 1u);
  EXPECT_EQ(secret_of("one"), "<credential not found: one>");
}

}  // namespace
}  // namespace zelk::agent::testing
