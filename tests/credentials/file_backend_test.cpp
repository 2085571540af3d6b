#include "credentials/file_backend.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "credentials_fixture.h"

namespace zelk::credentials {
namespace {

using testing::ok;
using Backend = testing::CredentialFolderTest;

std::unique_ptr<FileCredentialBackend> open_backend(const std::filesystem::path& folder) {
  auto backend = FileCredentialBackend::open(folder);
  if (!backend) {
    ADD_FAILURE() << backend.error().to_string();
    return nullptr;
  }
  return std::move(*backend);
}

TEST_F(Backend, KeyIsMadeOnceFromTheRandomSourceAndReadBack) {
  auto first = open_backend(folder());
  ASSERT_TRUE(first);
  const std::string key = testing::read_file_bytes(file(kKeyFileName));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(testing::mode_of(file(kKeyFileName)), 0600u);
  ok(first->put("id", "across processes"));
  first.reset();

  auto second = open_backend(folder());
  EXPECT_EQ(testing::read_file_bytes(file(kKeyFileName)), key);
  EXPECT_EQ(ok(second->get("id")), "across processes");

  // Another folder gets another key.
  auto other = open_backend(root_.path() / "other");
  EXPECT_NE(testing::read_file_bytes(root_.path() / "other" / kKeyFileName), key);
}

TEST_F(Backend, KeyFileLength) {
  std::filesystem::create_directories(folder());
  testing::write_text(file(kKeyFileName), std::string(31, 'k'));
  auto short_key = FileCredentialBackend::open(folder());
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().to_string(),
            "platform store unavailable: credential key file too short");

  testing::write_text(file(kKeyFileName), std::string(32, 'k') + std::string(8, 'x'));
  auto longer = open_backend(folder());
  ok(longer->put("id", "s"));
  longer.reset();
  // Only the first 32 bytes count.
  testing::write_text(file(kKeyFileName), std::string(32, 'k') + std::string(8, 'y'));
  EXPECT_EQ(ok(open_backend(folder())->get("id")), "s");
}

TEST_F(Backend, BeforeTheFirstPut) {
  auto backend = open_backend(folder());
  EXPECT_FALSE(std::filesystem::exists(file(kSecretsFileName)));
  EXPECT_EQ(backend->get("x").error().to_string(), "credential not found: x");
  EXPECT_TRUE(ok(backend->list()).empty());
  ok(backend->remove("x"));
  EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), "{}");
}

TEST_F(Backend, SecretsAreSealedPerEntryAndBoundToTheirId) {
  auto backend = open_backend(folder());
  const std::string secret = "correct horse battery staple, twice over: correct horse";
  ok(backend->put("a", secret));
  ok(backend->put("b", secret));
  ok(backend->put("empty", ""));
  ok(backend->put("a", secret));  // replaced, one entry
  EXPECT_EQ(ok(backend->get("empty")), "");
  EXPECT_EQ(ok(backend->get("a")), secret);

  const std::string text = testing::read_file_bytes(file(kSecretsFileName));
  EXPECT_EQ(text.find("correct"), std::string::npos);
  nlohmann::json stored = nlohmann::json::parse(text);
  ASSERT_EQ(stored.size(), 3u);
  // nonce, ciphertext as long as the text's bytes, tag; a fresh nonce every time.
  EXPECT_EQ(stored["a"].size(), 12 + secret.size() + 16);
  EXPECT_EQ(stored["empty"].size(), 28u);
  EXPECT_NE(stored["a"], stored["b"]);

  // An entry moved under another id, or altered, no longer opens.
  stored["b"] = stored["a"];
  stored["empty"][13] = stored["empty"][13].get<int>() ^ 1;
  testing::write_text(file(kSecretsFileName), stored.dump(2));
  for (const char* id : {"b", "empty"}) {
    EXPECT_EQ(backend->get(id).error().to_string(),
              "platform store unavailable: credential could not be decrypted")
        << id;
  }
  EXPECT_EQ(ok(backend->get("a")), secret);

  // A new key (the key file lost) cannot open the old entries.
  backend.reset();
  std::filesystem::remove(file(kKeyFileName));
  EXPECT_EQ(open_backend(folder())->get("a").error().kind,
            CredentialErrorKind::PlatformUnavailable);
}

TEST_F(Backend, AMalformedSecretsFileStopsEveryOperationAndIsLeftAlone) {
  auto backend = open_backend(folder());
  const std::string bad = R"({"a": [1, 256]})";
  testing::write_text(file(kSecretsFileName), bad);
  const std::string error = "serialization error: invalid value: integer `256`, expected u8";
  EXPECT_EQ(backend->put("b", "s").error().to_string(), error);
  EXPECT_EQ(backend->get("a").error().to_string(), error);
  EXPECT_EQ(backend->remove("a").error().to_string(), error);
  EXPECT_EQ(backend->list().error().to_string(), error);
  EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), bad);

  testing::write_text(file(kSecretsFileName), R"({"a": []} x)");
  EXPECT_EQ(backend->list().error().to_string(),
            "serialization error: trailing characters at line 1 column 11");
}

}  // namespace
}  // namespace zelk::credentials
