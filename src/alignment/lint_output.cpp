/*
 * Reads the JSON array a linter prints and turns its entries into findings of one shape, whichever
 * tool wrote them. parse_lint_output walks the array and hands each entry, or for ESLint each
 * message inside a file's entry, to the parser for that tool. The parsers read through small
 * accessors that give nothing for an absent or wrongly typed value, so an odd entry is dropped or
 * filled with a default instead of raising an exception. Paths are made relative to the root on
 * the way, which lets findings from different tools be sorted and shown together.
 */
#include "alignment/lint_output.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The pointer leads into `object` and is valid only as long as that value lives unchanged. Null
// covers both a missing key and a value that is no object, so callers can pass array entries
// unchecked.
const json* field(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_field(const json& object, std::string_view key) {
  const json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_field(const json& object, std::string_view key) {
  const json* value = field(object, key);
  if (value == nullptr) return std::nullopt;
  // Unsigned comes first because nlohmann's is_number_integer() is true for unsigned values too.
  // Without the range check, 9223372036854775808 would turn negative in the cast.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

// fs::canonical needs an existing path; for one that is gone the error code is set and the path is
// used as given.
fs::path resolved_or_given(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Whole components of `root` lead `path`.
std::optional<fs::path> remainder_under(const fs::path& path, const fs::path& root) {
  // Comparing components rather than characters keeps /a/bc from counting as lying under /a/b. For
  // /a/b/src/x.ts under /a/b the mismatch stops at "src", and the loop joins src/x.ts.
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (root_end != root.end()) return std::nullopt;
  fs::path rest;
  for (; path_at != path.end(); ++path_at) rest /= *path_at;
  return rest;
}

}  // namespace

std::string relativize_finding_path(const std::string& reported, const std::string& root) {
  const fs::path resolved_root = resolved_or_given(root);
  fs::path path(reported);
  // Linters run in the root, so a relative report names a file there.
  if (path.is_relative()) path = fs::path(root) / path;
  // Both sides are resolved because a linter may report through a symbolic link, or the root may
  // itself be one; comparing unresolved forms would miss the match.
  const fs::path resolved = resolved_or_given(path);
  std::string out = reported;
  if (resolved.is_absolute() && resolved_root.is_absolute()) {
    // An empty rest means the report names the root itself; the reported text is then kept, so the
    // path does not become empty.
    if (auto rest = remainder_under(resolved, resolved_root); rest && !rest->empty()) {
      out = rest->string();
    }
  }
  out = text::decode_utf8_lossy(out);
  std::ranges::replace(out, '\\', '/');
  return out;
}

std::optional<LintFinding> parse_swiftlint_finding(const json& entry, const std::string& root) {
  auto file = text_field(entry, "file");
  auto line = integer_field(entry, "line");
  if (!file || !line) return std::nullopt;
  LintFinding f;
  f.path = relativize_finding_path(*file, root);
  f.line = *line;
  f.column = integer_field(entry, "character");
  auto severity = text_field(entry, "severity");
  // The word is compared without regard to case, so "Error" and "error" both count; a missing or
  // different word gives a warning.
  f.severity = severity && text::ascii_equals_nocase(*severity, "error") ? LintSeverity::Error
                                                                         : LintSeverity::Warning;
  f.rule = text_field(entry, "rule_id").value_or("swiftlint");
  f.message = text_field(entry, "reason").value_or("");
  f.tool = LintTool::SwiftLint;
  return f;
}

std::optional<LintFinding> parse_eslint_finding(const json& message, const std::string& file_path,
                                                const std::string& root) {
  auto line = integer_field(message, "line");
  if (!line) return std::nullopt;
  LintFinding f;
  f.path = relativize_finding_path(file_path, root);
  f.line = *line;
  f.column = integer_field(message, "column");
  // ESLint writes severity as a number, 2 being an error. An absent value compares unequal to 2
  // and so falls to a warning.
  f.severity =
      integer_field(message, "severity") == 2 ? LintSeverity::Error : LintSeverity::Warning;
  f.rule = text_field(message, "ruleId").value_or("eslint");
  f.message = text_field(message, "message").value_or("");
  f.tool = LintTool::ESLint;
  return f;
}

std::optional<LintFinding> parse_ruff_finding(const json& entry, const std::string& root) {
  auto file = text_field(entry, "filename");
  const json* location = field(entry, "location");
  if (!file || location == nullptr) return std::nullopt;
  auto row = integer_field(*location, "row");
  if (!row) return std::nullopt;
  LintFinding f;
  f.path = relativize_finding_path(*file, root);
  f.line = *row;
  f.column = integer_field(*location, "column");
  auto code = text_field(entry, "code");
  // A finding without a code, or with Ruff's syntax error code E999, is an error; other codes are
  // warnings.
  f.severity = !code || *code == "E999" ? LintSeverity::Error : LintSeverity::Warning;
  f.rule = code.value_or("ruff");
  f.message = text_field(entry, "message").value_or("");
  f.tool = LintTool::Ruff;
  return f;
}

std::vector<LintFinding> parse_lint_output(LintTool tool, std::string_view output,
                                           const std::string& root) {
  std::vector<LintFinding> out;
  auto parsed = zelk::json::parse_text(output);
  if (!parsed || !parsed->is_array()) return out;
  for (const json& entry : *parsed) {
    if (tool == LintTool::ESLint) {
      const std::string file_path = text_field(entry, "filePath").value_or("");
      const json* messages = field(entry, "messages");
      // An entry without a message array is passed over, and the remaining files are still read.
      if (messages == nullptr || !messages->is_array()) continue;
      for (const json& message : *messages) {
        if (auto f = parse_eslint_finding(message, file_path, root)) out.push_back(std::move(*f));
      }
      continue;
    }
    auto f = tool == LintTool::SwiftLint ? parse_swiftlint_finding(entry, root)
                                         : parse_ruff_finding(entry, root);
    if (f) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace zelk::alignment
