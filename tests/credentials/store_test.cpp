/*
 * Checks the credential store through its own calls on a folder that the fixture supplies: how
 * secrets are masked, how entries survive a reopen, which ids are refused, and which index texts
 * let the store open. Tests of persistence or of hand-edited files drop the store handle before
 * opening again, so the second store knows only what is on disk. The index file has the last word
 * throughout: an id it does not list has no secret to give. Where a refusal must change nothing,
 * the raw bytes of both files are compared.
 */
#include "credentials/store.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "credentials_fixture.h"

namespace zelk::credentials {
namespace {

using testing::ok;
using Store = testing::CredentialFolderTest;

// Sorted so that the comparisons do not depend on the order in which the store lists its refs.
std::vector<std::string> ids(const CredentialStore& store) {
  std::vector<std::string> out;
  for (const auto& ref : store.list_credential_refs()) out.push_back(ref.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MaskSecret, ShowsPartsOnlyOfLongSecrets) {
  struct Case {
    std::string secret;
    std::string masked;
  };
  // The boundary lies at 12 characters: 11 give only asterisks, while 12 show the first two and
  // the last four, which leaves six hidden. An empty secret masks like a short one, so the mask
  // does not tell them apart.
  const Case cases[] = {
      {"", "****"},
      {"abcd", "****"},
      {"abcde", "****"},
      {"abcdefghijk", "****"},  // 11 characters: showing 6 of them would give most away
      {"abcdefghijkl", "ab...ijkl"},
      {"sk-live-0123456789", "sk...6789"},
      // Characters, not bytes: 12 three-byte characters.
      {"\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83\xE4\xB8\x84\xE4\xB8\x85"
       "\xE4\xB8\x86\xE4\xB8\x87\xE4\xB8\x88\xE4\xB8\x89\xE4\xB8\x8A\xE4\xB8\x8B",
       "\xE4\xB8\x80\xE4\xB8\x81...\xE4\xB8\x88\xE4\xB8\x89\xE4\xB8\x8A\xE4\xB8\x8B"},
      {"\xE4\xB8\x80\xE4\xB8\x81\xE4\xB8\x82\xE4\xB8\x83\xE4\xB8\x84", "****"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secret(c.secret), c.masked) << c.secret;
}

TEST_F(Store, PutGetListDeleteAndARestart) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->list_credential_refs().empty());

  const CredentialRef ref = ok(
      store->put_credential("openai", CredentialKind::api_key, "OpenAI key", "sk-0123456789abc"));
  EXPECT_EQ(ref, (CredentialRef{"openai", CredentialKind::api_key, "OpenAI key", "sk...9abc"}));
  // Outer spaces belong to the id and are not trimmed, as the lookup below needs the same
  // spelling. An empty label and a one-character secret are both accepted.
  ok(store->put_credential(" spaced id ", CredentialKind::generic, "", "x"));
  ok(store->put_credential("ssh", CredentialKind::ssh_password, "a", "first"));
  // A second put under the same id replaces kind, label and secret together and adds no second
  // entry.
  ok(store->put_credential("ssh", CredentialKind::ssh_passphrase, "b", "second"));

  EXPECT_EQ(ok(store->get_credential_secret("openai")), "sk-0123456789abc");
  EXPECT_EQ(ok(store->get_credential_secret(" spaced id ")), "x");
  EXPECT_EQ(ok(store->get_credential_secret("ssh")), "second");
  EXPECT_EQ(ids(*store), (std::vector<std::string>{" spaced id ", "openai", "ssh"}));

  // Without the reset, the assignment would run open() while the old store still existed.
  store.reset();
  store = open();  // a new process
  ASSERT_TRUE(store);
  EXPECT_EQ(ids(*store), (std::vector<std::string>{" spaced id ", "openai", "ssh"}));
  EXPECT_EQ(ok(store->get_credential_secret("ssh")), "second");
  for (const auto& r : store->list_credential_refs()) {
    if (r.id == "ssh") {
      // The secret "second" has six characters, so its mask is all asterisks.
      EXPECT_EQ(r, (CredentialRef{"ssh", CredentialKind::ssh_passphrase, "b", "****"}));
    }
    if (r.id == " spaced id ") {
      EXPECT_EQ(r.label, "");
    }
  }

  ok(store->delete_credential("ssh"));
  // Deleting an id that was never stored succeeds, so a caller may repeat a delete.
  ok(store->delete_credential("never-stored"));
  EXPECT_EQ(store->get_credential_secret("ssh").error().to_string(), "credential not found: ssh");
  store.reset();
  store = open();
  EXPECT_EQ(ids(*store), (std::vector<std::string>{" spaced id ", "openai"}));
}

TEST_F(Store, BadIdsAreRefusedAndChangeNothing) {
  auto store = open();
  // Gives both files known contents, so that a refused put has something it could damage.
  ok(store->put_credential("keep", CredentialKind::api_key, "l", "earlier secret"));
  const std::string meta = testing::read_file_bytes(file(kMetaFileName));
  const std::string secrets = testing::read_file_bytes(file("credentials.enc.json"));
  for (const std::string id : {"", "   ", "\t\n\xE3\x80\x80", "a/b", "a\\b", "/"}) {
    auto put = store->put_credential(id, CredentialKind::api_key, "l", "new secret");
    ASSERT_FALSE(put) << id;
    // The message quotes the id exactly as passed, blanks included.
    EXPECT_EQ(put.error().to_string(), "invalid credential reference: " + id);
    // Get and delete do not check the id's form: such an id is simply not stored.
    EXPECT_EQ(store->get_credential_secret(id).error().kind, CredentialErrorKind::NotFound);
  }
  EXPECT_EQ(testing::read_file_bytes(file(kMetaFileName)), meta);
  EXPECT_EQ(testing::read_file_bytes(file("credentials.enc.json")), secrets);
  EXPECT_EQ(ok(store->get_credential_secret("keep")), "earlier secret");
}

TEST_F(Store, GetAsksTheIndexFirst) {
  auto store = open();
  ok(store->put_credential("a", CredentialKind::generic, "l", "secret-a"));
  // The secrets file holds "a", the index is emptied behind the store's back.
  store.reset();
  // An empty object is a well-formed index, so the store opens and simply lists nothing.
  testing::write_text(file(kMetaFileName), "{}");
  store = open();
  EXPECT_EQ(store->get_credential_secret("a").error().to_string(), "credential not found: a");
  EXPECT_TRUE(store->list_credential_refs().empty());
}

TEST_F(Store, TheIndexFileDecidesWhetherTheStoreOpens) {
  std::filesystem::create_directories(folder());
  struct Case {
    std::string meta;
    std::string error;  // empty: opens
  };
  // An unknown field is ignored, but a missing one or an unknown kind stops the store from
  // opening. An empty file is an error too, unlike an empty object.
  const Case cases[] = {
      {"{}", ""},
      {R"({"k":{"id":"k","kind":"ssh_password","label":"","masked":"****","extra":1}})", ""},
      {"", "serialization error: EOF while parsing a value at line 1 column 0"},
      {"[]", "serialization error: invalid type: sequence, expected a map"},
      {R"({"k":{"id":"k","kind":"ApiKey","label":"","masked":"****"}})",
       "serialization error: unknown variant `ApiKey`, expected one of `api_key`, "
       "`ssh_password`, `ssh_passphrase`, `generic`"},
      {R"({"k":{"id":"k","kind":"generic","label":""}})",
       "serialization error: missing field `masked`"},
      {"{} x", "serialization error: trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    testing::write_text(file(kMetaFileName), c.meta);
    const std::string error = open_error();
    // A successful open is reported as "opened", which the empty error in the table stands for.
    EXPECT_EQ(error, c.error.empty() ? "opened" : c.error) << c.meta;
  }
}

TEST_F(Store, FilesArePrivate) {
  auto store = open();
  ok(store->put_credential("a", CredentialKind::generic, "l", "s"));
  EXPECT_EQ(testing::mode_of(folder()), 0700u);
  for (std::string_view name : {"credential.key", "credentials.enc.json", "credential-meta.json"}) {
    EXPECT_EQ(testing::mode_of(file(name)), 0600u) << name;
  }
  // Nothing but the three files: no temporary siblings are left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder())) ++entries;
  EXPECT_EQ(entries, 3u);
}

}  // namespace
}  // namespace zelk::credentials
