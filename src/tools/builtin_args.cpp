/*
 * Looks up tool arguments in JSON, joins tool paths to the workspace root and cuts long output.
 * The text and first-present lookups both go through member, so arguments that are not an object
 * act like an object with no keys. Absence and a wrong type come back as nullopt or a null
 * pointer, which leaves the wording of the failure to the caller.
 */
#include "tools/builtin_args.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace zelk::tools {
namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

std::optional<std::string> non_empty_string(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // An empty string counts as absent, so the search moves on: {"path": "", "file": "a"} yields "a"
  // for the keys path, file.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> tool_arg_text(const nlohmann::json& args,
                                         std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto text = non_empty_string(member(args, key))) return text;
  }
  return non_empty_string(member(args, "input"));
}

// Unlike tool_arg_text, a key holding null or an empty string ends the search here, and "input" is
// not tried. The pointer refers into `args` and is valid only as long as that value is.
const nlohmann::json* tool_arg_first_present(const nlohmann::json& args,
                                             std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (auto* value = member(args, key)) return value;
  }
  return nullptr;
}

std::optional<std::uint64_t> tool_arg_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Also true for unsigned numbers, which have already returned above, so values over INT64_MAX
  // never pass through the signed read. Floating-point numbers fall through and are refused.
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The error code catches overflow, as in "18446744073709551616", and signs such as "-5"; the end
  // check catches trailing text, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::string join_tool_path(const std::optional<std::string>& workspace_root,
                           const std::string& path) {
  std::filesystem::path given(path);
  if (!workspace_root || given.is_absolute()) return path;
  return (std::filesystem::path(*workspace_root) / given).string();
}

std::string default_tool_folder(const BuiltinContext& context) {
  return context.workspace_root ? *context.workspace_root : std::string(".");
}

std::size_t tool_output_kept(std::string_view text, std::uint64_t limit) {
  if (text.size() <= limit) return text.size();
  // The limit is below text.size() here, so the cast loses nothing and text[cut] is in range. For
  // the bytes 61 C3 A9 and limit 2, text[2] is a continuation byte, so cut drops to 1 and only the
  // first byte is kept.
  auto cut = static_cast<std::size_t>(limit);
  // Back off continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string cut_tool_output(std::string text, std::uint64_t limit) {
  if (text.size() <= limit) return text;
  // The marker comes on top of the limit, so a cut result can be longer than `limit` by the
  // marker's size.
  text.resize(tool_output_kept(text, limit));
  text += kTruncatedMarker;
  return text;
}

}  // namespace zelk::tools
