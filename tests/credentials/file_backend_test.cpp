/*
 * Tests the file-based credential backend through both its calls and the bytes it leaves on disk:
 * a key file, and a JSON object that maps each id to a sealed entry. The usual path is to put a
 * secret, drop the backend, perhaps change a file, then open the folder again and see what can
 * still be read. The key comes into play when a backend is opened, whereas changes to the secrets
 * file are noticed by a backend already open.
 */
#include "credentials/file_backend.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "credentials_fixture.h"
#include "text/base64.h"

namespace zelk::credentials {
namespace {

using testing::ok;
using Backend = testing::CredentialFolderTest;

// Opens the concrete class directly, while open() of the fixture goes through the factory function
// and returns the interface.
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
  // With the first backend gone, the second can open the entry only by reading the same key from
  // the file.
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
  // One byte below the needed 32. Opening must fail here rather than pad the key or replace the
  // file.
  testing::write_text(file(kKeyFileName), std::string(31, 'k'));
  auto short_key = FileCredentialBackend::open(folder());
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().to_string(),
            "platform store unavailable: credential key file too short");

  // The file is 40 bytes long. The later rewrite changes only the last 8, so an entry sealed
  // before it must still open after it.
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
  // Removing an unknown id succeeds and still writes the file out, here as an empty object.
  ok(backend->remove("x"));
  EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), "{}");
}

// If decoding fails, the substitute is 10 bytes long and cannot match the sizes checked below,
// which are 28 or more.
std::string sealed_bytes(const nlohmann::json& entry) {
  return text::base64_decode(entry.get<std::string>()).value_or("not base64");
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
  EXPECT_EQ(sealed_bytes(stored["a"]).size(), 12 + secret.size() + 16);
  EXPECT_EQ(sealed_bytes(stored["empty"]).size(), 28u);
  // The same secret under two ids must not give equal entries, or the file would reveal that they
  // match.
  EXPECT_NE(stored["a"], stored["b"]);

  // An entry moved under another id, or altered, no longer opens.
  backend.reset();
  // The copied bytes are intact and sealed with the right key. Only the id differs, so a refusal
  // shows that the id is part of what is authenticated.
  stored["b"] = stored["a"];
  std::string altered = sealed_bytes(stored["empty"]);
  // An empty secret has no ciphertext, so the tag follows the 12-byte nonce directly and index 13
  // is its second byte. One flipped bit must be enough.
  altered[13] ^= 1;
  stored["empty"] = text::base64_encode(altered);
  testing::write_text(file(kSecretsFileName), stored.dump(2));
  backend = open_backend(folder());
  for (const char* id : {"b", "empty"}) {
    EXPECT_EQ(backend->get(id).error().to_string(),
              "platform store unavailable: credential could not be decrypted")
        << id;
  }
  // The damage is confined to its entries: an intact one in the same file still opens.
  EXPECT_EQ(ok(backend->get("a")), secret);

  // A new key (the key file lost) cannot open the old entries.
  backend.reset();
  std::filesystem::remove(file(kKeyFileName));
  // Opening succeeds, since a missing key file is simply made anew. The loss shows only when an
  // old entry is read.
  EXPECT_EQ(open_backend(folder())->get("a").error().kind,
            CredentialErrorKind::PlatformUnavailable);
}

TEST_F(Backend, TheFileGrowsWithTheSealedBytesNotNineFoldOfThem) {
  auto backend = open_backend(folder());
  const std::string secret(64 * 1024, 's');
  for (const char* id : {"one", "two"}) ok(backend->put(id, secret));
  const auto size = std::filesystem::file_size(file(kSecretsFileName));
  // base64 is four characters for three bytes; the rest is the ids and the punctuation.
  EXPECT_LT(size, 2 * (secret.size() + 28) * 4 / 3 + 64);
  EXPECT_EQ(ok(backend->get("two")), secret);
}

// The older writer: every sealed byte as a number on a line of its own.
std::string secrets_file_in_the_older_form(const SealingKey& key,
                                           const std::map<std::string, std::string>& secrets) {
  nlohmann::json file = nlohmann::json::object();
  // The JSON library stores a container of bytes as an array of numbers, and dump(2) then puts
  // each number on its own line.
  for (const auto& [id, secret] : secrets) file[id] = *seal(key, id, secret);
  return file.dump(2);
}

TEST_F(Backend, ReadsTheOlderFormAndWritesTheCompactOneFromTheNextChange) {
  std::filesystem::create_directories(folder());
  // A fixed key, written to the key file and also used directly below, lets the test seal entries
  // that the backend can open.
  const std::string key_bytes(32, 'k');
  testing::write_text(file(kKeyFileName), key_bytes);
  const SealingKey key(std::span<const std::uint8_t, kKeySize>(
      reinterpret_cast<const std::uint8_t*>(key_bytes.data()), kKeySize));
  const std::string older =
      secrets_file_in_the_older_form(key, {{"api", "sk-older-0123456789"}, {"empty", ""}});
  // Guards the test itself: if the helper wrote another form, the reads below would prove nothing
  // about the older one.
  ASSERT_NE(older.find("[\n    "), std::string::npos);  // one number a line
  testing::write_text(file(kSecretsFileName), older);

  auto backend = open_backend(folder());
  EXPECT_EQ(ok(backend->get("api")), "sk-older-0123456789");
  EXPECT_EQ(ok(backend->get("empty")), "");
  // One put rewrites the whole file, so the entries it does not concern change form as well.
  ok(backend->put("new", "fresh"));

  const auto stored = nlohmann::json::parse(testing::read_file_bytes(file(kSecretsFileName)));
  for (const char* id : {"api", "empty", "new"}) EXPECT_TRUE(stored[id].is_string()) << id;
  // Reads a converted entry back, to show that the change of form kept the sealed bytes.
  backend = open_backend(folder());
  EXPECT_EQ(ok(backend->get("api")), "sk-older-0123456789");
  EXPECT_EQ(ok(backend->get("new")), "fresh");
}

TEST_F(Backend, AMalformedSecretsFileStopsEveryOperationAndIsLeftAlone) {
  auto backend = open_backend(folder());
  const std::string bad = R"({"a": [1, 256]})";
  testing::write_text(file(kSecretsFileName), bad);
  const std::string error = "serialization error: invalid value: integer `256`, expected u8";
  // The id "b" has nothing to do with the bad entry, but the file is parsed as a whole before
  // anything is changed.
  EXPECT_EQ(backend->put("b", "s").error().to_string(), error);
  EXPECT_EQ(backend->get("a").error().to_string(), error);
  EXPECT_EQ(backend->remove("a").error().to_string(), error);
  EXPECT_EQ(backend->list().error().to_string(), error);
  // The error comes before any write. Otherwise a put could replace entries that might still be
  // recovered by hand.
  EXPECT_EQ(testing::read_file_bytes(file(kSecretsFileName)), bad);

  // The messages give the exact place: in the first text the x is character 11, and in "ab!c" the
  // exclamation mark, code 33, is at offset 2 counted from zero.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"a": []} x)", "serialization error: trailing characters at line 1 column 11"},
      {R"({"a": 5})",
       "serialization error: invalid type: integer `5`, expected a base64 string or a sequence"},
      {R"({"a": "ab!c"})",
       "serialization error: entry `a` is no base64 text: Invalid symbol 33, offset 2."},
  };
  for (const auto& c : cases) {
    testing::write_text(file(kSecretsFileName), c.text);
    EXPECT_EQ(backend->list().error().to_string(), c.error) << c.text;
  }
  // Mended, it is taken up without a restart.
  testing::write_text(file(kSecretsFileName), "{}");
  // This is the backend opened at the start, so it keeps no earlier error and reads the file anew.
  ok(backend->put("b", "s"));
  EXPECT_EQ(ok(backend->get("b")), "s");
}

}  // namespace
}  // namespace zelk::credentials
