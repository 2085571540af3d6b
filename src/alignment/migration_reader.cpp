// Reading candidates back from the front end: objects or arrays of the fields in declaration
// order, enumerations by name, unions by their tag.
#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "alignment/migration_records.h"

namespace zelk::alignment {
namespace {

using nlohmann::json;
using Names = std::span<const std::string_view>;
// One pointer per declared field; null where an object lacks the key.
using FieldValues = std::vector<const json*>;

// Every reader below returns a value or one message and stops at its first problem, so the text
// made at the lowest level reaches the caller unchanged.
template <typename T>
using Read = std::expected<T, std::string>;

// The field name is quoted in backticks, the same form wrong_type uses, and nested readers add no
// path: a missing `url` inside a transport is reported as just that.
std::string missing(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string wrong_type(std::string_view name, std::string_view expected) {
  return "invalid type for `" + std::string(name) + "`: expected " + std::string(expected);
}

// The fields of an object by name, or of an array from `first` on, which must hold exactly
// one element per field.
Read<FieldValues> fields_of(const json& value, Names names, std::size_t first = 0) {
  // Slots follow the order of `names`, whichever form the input had, so callers pick fields by
  // position: slot 0 belongs to names[0]. The pointers borrow from `value`, which must outlive
  // them.
  FieldValues out(names.size(), nullptr);
  if (value.is_object()) {
    // Keys outside `names` are ignored, which also lets a union's own tag key pass here without
    // special treatment.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (auto it = value.find(names[i]); it != value.end()) out[i] = &*it;
    }
    return out;
  }
  if (value.is_array()) {
    // For a union in array form `first` is 1, because element 0 is the tag. A stdio transport has
    // two fields, so it needs 1 + 2 = 3 elements, as in ["stdio", "node", ["a.js"]]; two or four
    // are refused. An array that gets past this check therefore leaves no slot null.
    if (value.size() != first + names.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             std::to_string(first + names.size()));
    }
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = &value[first + i];
    return out;
  }
  return std::unexpected(std::string("expected an object or an array"));
}

// The first missing field in declaration order.
Read<void> all_present(const FieldValues& values, Names names) {
  // A key that holds JSON null counts as present, since its pointer is set; the type check that
  // follows is what refuses it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (values[i] == nullptr) return std::unexpected(missing(names[i]));
  }
  return {};
}

// `v` is dereferenced unchecked here and in the two readers below, so callers must have ruled out
// null slots first. Nothing is converted: the number 5 is an error, not "5".
Read<std::string> text_of(const json* v, std::string_view name) {
  if (!v->is_string()) return std::unexpected(wrong_type(name, "a string"));
  return v->get<std::string>();
}

Read<bool> bool_of(const json* v, std::string_view name) {
  if (!v->is_boolean()) return std::unexpected(wrong_type(name, "a boolean"));
  return v->get<bool>();
}

// One element that is not a string fails the whole field. An empty array is accepted and gives an
// empty vector.
Read<std::vector<std::string>> texts_of(const json* v, std::string_view name) {
  if (!v->is_array()) return std::unexpected(wrong_type(name, "a sequence of strings"));
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return std::unexpected(wrong_type(name, "a sequence of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An enumeration: "name", or {"name": null}.
template <typename E, std::size_t N>
Read<E> enum_of(const json& v, const std::array<std::string_view, N>& names,
                std::string_view what) {
  std::string name;
  // Both spellings end up in `name`: "codex" and {"codex": null} read the same, while an object
  // with a second member or a non-null value is refused.
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::unexpected("invalid " + std::string(what) + ": expected a variant name");
  }
  for (std::size_t i = 0; i < N; ++i) {
    // The position in `names` becomes the enumerator, so each name table must keep the declaration
    // order of its enum. For a client, "claude_code" stands at index 2 and Client::ClaudeCode has
    // the value 2.
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::unexpected("unknown variant `" + name + "` of " + std::string(what));
}

// A union's tag and its fields. `numeric` lets the tag be the variant's number.
struct Tagged {
  // Index into the variant table that was given to tag_of; the callers branch on this number.
  std::size_t variant = 0;
  // Borrowed pointer to the whole union value, tag included, so a Tagged must not outlive the JSON
  // it came from.
  const json* source = nullptr;
  std::size_t first = 0;  // where the fields start in an array
};

// Finds the tag and notes where the fields begin, without looking at the fields themselves. An
// object carries the tag under `tag_key`, an array as its first element.
Read<Tagged> tag_of(const json& v, std::string_view tag_key,
                    std::span<const std::string_view> variants, bool numeric) {
  const json* tag = nullptr;
  Tagged out{0, &v, 0};
  if (v.is_object()) {
    if (auto it = v.find(tag_key); it != v.end()) tag = &*it;
    if (tag == nullptr) return std::unexpected(missing(tag_key));
  } else if (v.is_array()) {
    // The emptiness test has to come before v[0], which needs an existing element.
    if (v.empty()) return std::unexpected(std::string("invalid length 0"));
    tag = &v[0];
    out.first = 1;
  } else {
    return std::unexpected(std::string("expected an object or an array"));
  }
  if (numeric && (tag->is_number_unsigned() || tag->is_number_integer())) {
    // The sign is tested before the unsigned read below; otherwise -1 would turn into a huge index
    // and be reported as out of range instead of as a wrong type.
    if (tag->is_number_integer() && !tag->is_number_unsigned() && tag->get<std::int64_t>() < 0) {
      return std::unexpected(wrong_type(tag_key, "a variant name or index"));
    }
    auto index = tag->get<std::uint64_t>();
    // With two variants the indexes 0 and 1 pass and 2 is refused, so the callers' branches never
    // see an index beyond their table.
    if (index >= variants.size()) {
      return std::unexpected("variant index " + std::to_string(index) + " out of range");
    }
    out.variant = static_cast<std::size_t>(index);
    return out;
  }
  // Numbers end here when `numeric` is off, and so do fractions such as 1.0, which JSON keeps
  // apart from integers.
  if (!tag->is_string()) return std::unexpected(wrong_type(tag_key, "a variant name"));
  const auto name = tag->get<std::string>();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == name) {
      out.variant = i;
      return out;
    }
  }
  return std::unexpected("unknown variant `" + name + "`");
}

// Joins fields_of and all_present. On success no slot is null, which is why the callers
// dereference the result without a test of their own.
Read<FieldValues> required_fields(const Tagged& tagged, Names names) {
  auto values = fields_of(*tagged.source, names, tagged.first);
  if (!values) return values;
  if (auto present = all_present(*values, names); !present) return std::unexpected(present.error());
  return values;
}

// transport_of compares the index with 0, so "stdio" must stay first; the order also fixes the
// meaning of numeric tags.
constexpr std::array<std::string_view, 2> kTransportVariants = {"stdio", "http"};
// The same holds here: setting_value_of takes index 0 as text and the other one as a flag.
constexpr std::array<std::string_view, 2> kSettingVariants = {"string", "bool"};

// Takes several spellings of one value: {"kind": "http", "url": "u"}, {"kind": 1, "url": "u"},
// ["http", "u"] and [1, "u"] all give the same HttpTransport.
Read<McpTransport> transport_of(const json& v) {
  auto tagged = tag_of(v, "kind", kTransportVariants, true);
  if (!tagged) return std::unexpected(tagged.error());
  if (tagged->variant == 0) {
    static constexpr std::array<std::string_view, 2> names = {"command", "args"};
    auto f = required_fields(*tagged, names);
    if (!f) return std::unexpected(f.error());
    auto command = text_of((*f)[0], "command");
    if (!command) return std::unexpected(command.error());
    auto args = texts_of((*f)[1], "args");
    if (!args) return std::unexpected(args.error());
    return StdioTransport{std::move(*command), std::move(*args)};
  }
  static constexpr std::array<std::string_view, 1> names = {"url"};
  auto f = required_fields(*tagged, names);
  if (!f) return std::unexpected(f.error());
  auto url = text_of((*f)[0], "url");
  if (!url) return std::unexpected(url.error());
  return HttpTransport{std::move(*url)};
}

// Both variants have the single field "value", so it is fetched once and the tag then decides its
// type. {"kind": "bool", "value": "true"} fails, because the text is not turned into a flag.
Read<SettingValue> setting_value_of(const json& v) {
  auto tagged = tag_of(v, "kind", kSettingVariants, true);
  if (!tagged) return std::unexpected(tagged.error());
  static constexpr std::array<std::string_view, 1> names = {"value"};
  auto f = required_fields(*tagged, names);
  if (!f) return std::unexpected(f.error());
  if (tagged->variant == 0) {
    auto text = text_of((*f)[0], "value");
    if (!text) return std::unexpected(text.error());
    return StringSetting{std::move(*text)};
  }
  auto flag = bool_of((*f)[0], "value");
  if (!flag) return std::unexpected(flag.error());
  return BoolSetting{*flag};
}

// The positions are the case numbers in read_migration_payload; a new name here needs a case
// there, or it would fall into the default branch.
constexpr std::array<std::string_view, 5> kPayloadVariants = {"project", "rule", "mcp_server",
                                                              "setting", "keybinding"};

Read<Payload> project_of(const Tagged& tagged) {
  static constexpr std::array<std::string_view, 2> names = {"path", "exists"};
  auto f = required_fields(tagged, names);
  if (!f) return std::unexpected(f.error());
  auto path = text_of((*f)[0], "path");
  if (!path) return std::unexpected(path.error());
  auto exists = bool_of((*f)[1], "exists");
  if (!exists) return std::unexpected(exists.error());
  return ProjectPayload{std::move(*path), *exists};
}

// Calls fields_of and all_present separately instead of required_fields, because one slot has to
// be filled in between the two.
Read<Payload> rule_of(const Tagged& tagged) {
  static constexpr std::array<std::string_view, 5> names = {"source_path", "workspace_root", "body",
                                                            "always_apply", "globs"};
  auto f = fields_of(*tagged.source, names, tagged.first);
  if (!f) return std::unexpected(f.error());
  // The workspace root alone may be absent or null.
  const json null_root;
  // Pointing the slot at a local null lets all_present pass and makes an absent root look like a
  // null one. The pointer is good only inside this function. In array form the length check has
  // already demanded the tag and all five fields, so there the root must be written as null.
  if ((*f)[1] == nullptr) (*f)[1] = &null_root;
  if (auto present = all_present(*f, names); !present) return std::unexpected(present.error());
  RulePayload p;
  auto source = text_of((*f)[0], "source_path");
  if (!source) return std::unexpected(source.error());
  p.source_path = std::move(*source);
  // A null root leaves the optional unset; an empty string is still a string and sets it.
  if (!(*f)[1]->is_null()) {
    auto root = text_of((*f)[1], "workspace_root");
    if (!root) return std::unexpected(root.error());
    p.workspace_root = std::move(*root);
  }
  auto body = text_of((*f)[2], "body");
  if (!body) return std::unexpected(body.error());
  p.body = std::move(*body);
  auto always = bool_of((*f)[3], "always_apply");
  if (!always) return std::unexpected(always.error());
  p.always_apply = *always;
  auto globs = texts_of((*f)[4], "globs");
  if (!globs) return std::unexpected(globs.error());
  p.globs = std::move(*globs);
  return p;
}

Read<Payload> mcp_server_of(const Tagged& tagged) {
  static constexpr std::array<std::string_view, 3> names = {"name", "transport", "env_keys"};
  auto f = required_fields(tagged, names);
  if (!f) return std::unexpected(f.error());
  auto name = text_of((*f)[0], "name");
  if (!name) return std::unexpected(name.error());
  // The transport is a union of its own, with its tag under "kind" and numeric tags allowed,
  // unlike the payload around it.
  auto transport = transport_of(*(*f)[1]);
  if (!transport) return std::unexpected(transport.error());
  auto keys = texts_of((*f)[2], "env_keys");
  if (!keys) return std::unexpected(keys.error());
  return McpServerPayload{std::move(*name), std::move(*transport), std::move(*keys)};
}

Read<Payload> setting_of(const Tagged& tagged) {
  static constexpr std::array<std::string_view, 3> names = {"key", "value", "source_key"};
  auto f = required_fields(tagged, names);
  if (!f) return std::unexpected(f.error());
  auto key = text_of((*f)[0], "key");
  if (!key) return std::unexpected(key.error());
  // Also a nested union: the member called "value" holds a tagged object or array, not the bare
  // text or flag.
  auto value = setting_value_of(*(*f)[1]);
  if (!value) return std::unexpected(value.error());
  auto source = text_of((*f)[2], "source_key");
  if (!source) return std::unexpected(source.error());
  return SettingPayload{std::move(*key), std::move(*value), std::move(*source)};
}

Read<Payload> keybinding_of(const Tagged& tagged) {
  static constexpr std::array<std::string_view, 3> names = {"action", "shortcut", "source_command"};
  auto f = required_fields(tagged, names);
  if (!f) return std::unexpected(f.error());
  std::array<std::string, 3> texts;
  // All three fields are strings, so the loop index ties together the slot, the name used in an
  // error and the text. The order of `names` must match the members of KeybindingPayload, which is
  // filled by position below.
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = text_of((*f)[i], names[i]);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  return KeybindingPayload{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

}  // namespace

// Order as in the Client enum, which enum_of relies on.
std::expected<Client, std::string> read_migration_client(const json& value) {
  static constexpr std::array<std::string_view, 4> names = {"cursor", "vscode", "claude_code",
                                                            "codex"};
  return enum_of<Client>(value, names, "client");
}

// Kind has four values while the payload union has five tags, so "keybinding" is an unknown
// variant here although read_migration_payload accepts it.
std::expected<Kind, std::string> read_migration_kind(const json& value) {
  static constexpr std::array<std::string_view, 4> names = {"project", "rule", "mcp_server",
                                                            "setting"};
  return enum_of<Kind>(value, names, "kind");
}

std::expected<Fidelity, std::string> read_migration_fidelity(const json& value) {
  static constexpr std::array<std::string_view, 2> names = {"direct", "partial"};
  return enum_of<Fidelity>(value, names, "fidelity");
}

std::expected<Payload, std::string> read_migration_payload(const json& value) {
  // Numeric tags are off for payloads: {"type": 1} is refused where a transport's {"kind": 1}
  // would be read.
  auto tagged = tag_of(value, "type", kPayloadVariants, false);
  if (!tagged) return std::unexpected(tagged.error());
  switch (tagged->variant) {
    case 0:
      return project_of(*tagged);
    case 1:
      return rule_of(*tagged);
    case 2:
      return mcp_server_of(*tagged);
    case 3:
      return setting_of(*tagged);
    // Reached with index 4 alone, since tag_of returns indexes below the table's size of five.
    default:
      return keybinding_of(*tagged);
  }
}

std::expected<Candidate, std::string> candidate_from_value(const json& value) {
  static constexpr std::array<std::string_view, 8> names = {
      "id", "client", "kind", "fidelity", "title", "subtitle", "recommended", "payload"};
  auto f = fields_of(value, names);
  if (!f) return std::unexpected(f.error());
  // Absence is checked for all eight fields before any type is. An object whose id is a number and
  // whose title is missing is reported for the title.
  if (auto present = all_present(*f, names); !present) return std::unexpected(present.error());
  Candidate c;
  auto id = text_of((*f)[0], "id");
  if (!id) return std::unexpected(id.error());
  c.id = std::move(*id);
  auto client = read_migration_client(*(*f)[1]);
  if (!client) return std::unexpected(client.error());
  c.client = *client;
  auto kind = read_migration_kind(*(*f)[2]);
  if (!kind) return std::unexpected(kind.error());
  c.kind = *kind;
  auto fidelity = read_migration_fidelity(*(*f)[3]);
  if (!fidelity) return std::unexpected(fidelity.error());
  c.fidelity = *fidelity;
  auto title = text_of((*f)[4], "title");
  if (!title) return std::unexpected(title.error());
  c.title = std::move(*title);
  auto subtitle = text_of((*f)[5], "subtitle");
  if (!subtitle) return std::unexpected(subtitle.error());
  c.subtitle = std::move(*subtitle);
  auto recommended = bool_of((*f)[6], "recommended");
  if (!recommended) return std::unexpected(recommended.error());
  c.recommended = *recommended;
  // The payload's variant comes from its own "type" tag and is not compared with the `kind` read
  // above.
  auto payload = read_migration_payload(*(*f)[7]);
  if (!payload) return std::unexpected(payload.error());
  c.payload = std::move(*payload);
  return c;
}

std::expected<std::vector<Candidate>, std::string> read_migration_candidate_list(
    const json& value) {
  if (!value.is_array()) return std::unexpected(std::string("expected an array of candidates"));
  std::vector<Candidate> out;
  for (const auto& element : value) {
    auto candidate = candidate_from_value(element);
    // The first bad element ends the read and the candidates gathered so far are dropped, so a
    // caller never gets a partial list. The message does not give the element's position. An empty
    // array is a valid, empty list.
    if (!candidate) return std::unexpected(candidate.error());
    out.push_back(std::move(*candidate));
  }
  return out;
}

}  // namespace zelk::alignment
