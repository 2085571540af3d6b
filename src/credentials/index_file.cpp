/*
 * Converts the credential index between its JSON file and a map of refs. Loading checks each
 * record strictly and stops at the first bad one, so callers get a whole index or an error, not a
 * partial one.
 */
#include "credentials/index_file.h"

#include <nlohmann/json.hpp>

#include "credentials/files.h"
#include "json/record_reader.h"
#include "json/value_errors.h"

namespace zelk::credentials {
namespace {

std::optional<std::string> read_ref(const nlohmann::json& value, CredentialRef& out) {
  json::RecordReader r(value, "struct CredentialRef", {"id", "kind", "label", "masked"});
  r.text("id", out.id);
  // The callback answers an error message, or none once the kind is stored in out.
  r.custom("kind", [&out](const nlohmann::json& v) -> std::optional<std::string> {
    constexpr std::string_view kVariants[] = {"api_key", "ssh_password", "ssh_passphrase",
                                              "generic"};
    if (!v.is_string()) return json::invalid_type(v, "a string");
    const auto kind = kind_from_json_text(v.get_ref<const std::string&>());
    if (!kind) return json::unknown_variant(v.get_ref<const std::string&>(), kVariants);
    out.kind = *kind;
    return std::nullopt;
  });
  r.text("label", out.label);
  r.text("masked", out.masked);
  return r.finish();
}

nlohmann::ordered_json ref_json(const CredentialRef& ref) {
  nlohmann::ordered_json out;
  out["id"] = ref.id;
  out["kind"] = kind_json_text(ref.kind);
  out["label"] = ref.label;
  out["masked"] = ref.masked;
  return out;
}

}  // namespace

Result<RefMap> load_index(const std::filesystem::path& path) {
  auto value = read_json_object_file(path);
  if (!value) return std::unexpected(value.error());
  RefMap refs;
  // No file yet means an empty index, not an error.
  if (!*value) return refs;
  for (const auto& [id, entry] : (*value)->items()) {
    CredentialRef ref;
    if (auto error = read_ref(entry, ref)) {
      return std::unexpected(CredentialError::serialization(std::move(*error)));
    }
    // Keyed by the object's member name; the id inside the record only fills ref.id.
    refs.emplace(id, std::move(ref));
  }
  return refs;
}

Result<void> save_index(const std::filesystem::path& path, const RefMap& refs) {
  // Made an object explicitly: with no refs a default value would be written as null, which
  // load_index refuses, instead of {}.
  nlohmann::ordered_json index = nlohmann::ordered_json::object();
  for (const auto& [id, ref] : refs) index[id] = ref_json(ref);
  return write_json_file(path, index);
}

}  // namespace zelk::credentials
