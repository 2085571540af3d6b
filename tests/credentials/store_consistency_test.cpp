// The index and the secrets agree: a change whose write fails leaves the store as it was, in
// memory and on disk, and a store split by a kill between the two writes is repaired when
// it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>

#include "credentials/file_backend.h"
#include "credentials/files.h"
#include "credentials/store.h"
#include "credentials_fixture.h"

namespace zelk::credentials {
namespace {

using testing::ok;
using Consistency = testing::CredentialFolderTest;
namespace fs = std::filesystem;

std::string failing_file;  // the file name whose writes fail while a fault is set

int full_disk(const fs::path& target) {
  return target.filename() == failing_file ? ENOSPC : 0;
}

class WriteFault {
 public:
  explicit WriteFault(std::string_view name) {
    failing_file = name;
    set_write_fault_for_tests(&full_disk);
  }
  ~WriteFault() { set_write_fault_for_tests(nullptr); }
};

// What a caller can see of the store: every ref with its secret.
std::vector<std::pair<CredentialRef, std::string>> contents(CredentialStore& store) {
  std::vector<std::pair<CredentialRef, std::string>> out;
  for (const auto& ref : store.list_credential_refs()) {
    out.emplace_back(ref, store.get_credential_secret(ref.id).value_or("<no secret>"));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first.id < b.first.id; });
  return out;
}

TEST_F(Consistency, AChangeWhoseWriteFailsChangesNothing) {
  struct Case {
    std::string name;
    std::string failing_file;
    std::function<bool(CredentialStore&)> change;  // true when it succeeded
  };
  auto put = [](std::string id, std::string secret) {
    return [id, secret](CredentialStore& s) {
      return s.put_credential(id, CredentialKind::generic, "new label", secret).has_value();
    };
  };
  auto remove = [](std::string id) {
    return [id](CredentialStore& s) { return s.delete_credential(id).has_value(); };
  };
  const std::string meta(kMetaFileName), secrets(kSecretsFileName);
  const Case cases[] = {
      {"new id, index write fails", meta, put("fresh", "fresh-secret-0123456789")},
      {"new id, secrets write fails", secrets, put("fresh", "fresh-secret-0123456789")},
      {"replacement, index write fails", meta, put("kept", "replacement-0123456789")},
      {"replacement, secrets write fails", secrets, put("kept", "replacement-0123456789")},
      {"delete, index write fails", meta, remove("kept")},
      {"delete, secrets write fails", secrets, remove("kept")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    auto store = open();
    ok(store->put_credential("kept", CredentialKind::api_key, "label", "original-0123456789"));
    const auto before = contents(*store);
    const std::string meta_bytes = testing::read_file_bytes(file(kMetaFileName));
    const std::string secrets_bytes = testing::read_file_bytes(file(kSecretsFileName));
    {
      WriteFault fault(c.failing_file);
      EXPECT_FALSE(c.change(*store));
    }
    EXPECT_EQ(contents(*store), before);
    EXPECT_EQ(testing::read_file_bytes(file(kMetaFileName)), meta_bytes);
    EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), secrets_bytes);
    store = open();  // and so after a restart
    EXPECT_EQ(contents(*store), before);
    // With the disk back, the same change goes through.
    EXPECT_TRUE(c.change(*store));
  }
}

TEST_F(Consistency, TheErrorOfAFailedWriteIsTheDisksAndHoldsNoSecret) {
  auto store = open();
  WriteFault fault{std::string(kMetaFileName)};
  auto put = store->put_credential("id", CredentialKind::api_key, "l", "sk-secret-0123456789");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().to_string(), "io error: No space left on device (os error 28)");
}

// Rewrites one of the store's JSON files as a kill between the two writes would leave it.
void edit_json(const fs::path& path, const std::function<void(nlohmann::json&)>& edit) {
  auto value = nlohmann::json::parse(testing::read_file_bytes(path));
  edit(value);
  testing::write_text(path, value.dump(2));
}

TEST_F(Consistency, OpeningRepairsAStoreThatAKillSplit) {
  auto store = open();
  for (const char* id : {"kept", "listed-without-secret", "secret-without-listing", "replaced"}) {
    ok(store->put_credential(id, CredentialKind::api_key, "label",
                             std::string(id) + "-0123456789"));
  }
  const std::string index_before_replacement = testing::read_file_bytes(file(kMetaFileName));
  ok(store->put_credential("replaced", CredentialKind::api_key, "label", "the-replacement-secret"));
  store.reset();
  // A delete cut short by the older order: the secret gone, the ref still listed.
  edit_json(file(kSecretsFileName), [](auto& v) { v.erase("listed-without-secret"); });
  // A put cut short: the secret stored, never listed. And a replacement cut short: the new
  // secret under the old ref.
  testing::write_text(file(kMetaFileName), index_before_replacement);
  edit_json(file(kMetaFileName), [](auto& v) { v.erase("secret-without-listing"); });

  store = open();
  EXPECT_EQ(contents(*store),
            (std::vector<std::pair<CredentialRef, std::string>>{
                {{"kept", CredentialKind::api_key, "label", "ke...6789"}, "kept-0123456789"},
                {{"replaced", CredentialKind::api_key, "label", "th...cret"},
                 "the-replacement-secret"}}));
  // The repair is on disk: both files name exactly the listed ids.
  store.reset();
  for (std::string_view name : {kMetaFileName, kSecretsFileName}) {
    const auto stored = nlohmann::json::parse(testing::read_file_bytes(file(name)));
    std::vector<std::string> ids;
    for (const auto& [id, entry] : stored.items()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "replaced"})) << name;
  }
  EXPECT_EQ(contents(*open()).size(), 2u);
}

TEST_F(Consistency, OversizedSecretsAndLabelsAreRefusedBeforeAnythingIsWritten) {
  auto store = open();
  ok(store->put_credential("kept", CredentialKind::api_key, "label", "original-0123456789"));
  const std::string meta_bytes = testing::read_file_bytes(file(kMetaFileName));
  const std::string secrets_bytes = testing::read_file_bytes(file(kSecretsFileName));
  const std::string at_limit(kMaxSecretBytes, 'a');
  const std::string over = at_limit + "a";
  struct Case {
    std::string label;
    std::string secret;
    std::string error;
  };
  const Case cases[] = {
      {"label", over,
       "credential too large: secret of 65537 bytes is over the limit of 65536 bytes"},
      {over, "s", "credential too large: label of 65537 bytes is over the limit of 65536 bytes"},
  };
  for (const Case& c : cases) {
    auto put = store->put_credential("kept", CredentialKind::api_key, c.label, c.secret);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, CredentialErrorKind::TooLarge);
    EXPECT_EQ(put.error().to_string(), c.error);
  }
  EXPECT_EQ(testing::read_file_bytes(file(kMetaFileName)), meta_bytes);
  EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), secrets_bytes);
  EXPECT_EQ(ok(store->get_credential_secret("kept")), "original-0123456789");

  // Exactly at the limits is fine.
  ok(store->put_credential("big", CredentialKind::generic, std::string(kMaxLabelBytes, 'l'),
                           at_limit));
  EXPECT_EQ(ok(open()->get_credential_secret("big")), at_limit);
}

}  // namespace
}  // namespace zelk::credentials
