/*
 * Converts between the secrets file's JSON and a map of sealed bytes, without ever opening a
 * secret. Loading picks the decoder for each entry by its JSON type, so both forms may stand in
 * one file. Saving writes base64 alone, from the whole map.
 */
#include "credentials/secrets_file.h"

#include <nlohmann/json.hpp>

#include "credentials/files.h"
#include "json/value_errors.h"
#include "text/base64.h"

namespace zelk::credentials {
namespace {

std::optional<std::string> read_byte(const nlohmann::json& v, std::uint8_t& out) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) {
    out = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    return std::nullopt;
  }
  // Integers outside the range, such as 256 or -1, get a value error; 1.5 or a string falls
  // through to the type error.
  if (v.is_number_integer()) return json::invalid_value(v, "u8");
  return json::invalid_type(v, "u8");
}

// The older form: one number per byte.
std::optional<std::string> read_byte_array(const nlohmann::json& entry,
                                           std::vector<std::uint8_t>& out) {
  out.reserve(entry.size());
  for (const auto& element : entry) {
    std::uint8_t byte = 0;
    if (auto error = read_byte(element, byte)) return error;
    out.push_back(byte);
  }
  return std::nullopt;
}

// The error names the entry, since the decoder sees only the text and cannot tell whose it is.
std::optional<std::string> read_base64(const std::string& id, const std::string& text,
                                       std::vector<std::uint8_t>& out) {
  auto bytes = text::base64_decode_detailed(text);
  if (!bytes) return "entry `" + id + "` is no base64 text: " + bytes.error();
  out.assign(bytes->begin(), bytes->end());
  return std::nullopt;
}

std::optional<std::string> read_entry(const std::string& id, const nlohmann::json& entry,
                                      std::vector<std::uint8_t>& out) {
  if (entry.is_string()) return read_base64(id, entry.get_ref<const std::string&>(), out);
  if (entry.is_array()) return read_byte_array(entry, out);
  return json::invalid_type(entry, "a base64 string or a sequence");
}

}  // namespace

Result<SecretMap> load_secret_map(const std::filesystem::path& path) {
  auto value = read_json_object_file(path);
  if (!value) return std::unexpected(value.error());
  SecretMap map;
  // The outer result carries a read error, the inner value says whether there was a file at all.
  if (!*value) return map;
  for (const auto& [id, entry] : (*value)->items()) {
    std::vector<std::uint8_t> sealed;
    // One unreadable entry fails the whole load, so no caller gets a partial map that a later save
    // would write back without it.
    if (auto error = read_entry(id, entry, sealed)) {
      return std::unexpected(CredentialError::serialization(std::move(*error)));
    }
    map.emplace(id, std::move(sealed));
  }
  return map;
}

Result<void> save_secret_map(const std::filesystem::path& path, const SecretMap& map) {
  // ordered_json keeps insertion order and the map iterates by id, so entries are written sorted
  // by id.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  for (const auto& [id, sealed] : map) {
    value[id] = text::base64_encode(
        std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  }
  return write_json_file(path, value);
}

}  // namespace zelk::credentials
