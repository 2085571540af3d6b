// libFuzzer target for the readers of the alignment subsystem (built by scripts/fuzz): the JSON
// reports of the three linters, the candidates the front end sends back to a client migration,
// and the other tools' files a migration scan reads. The first input byte picks the reader (its
// letter in kReaders, else the byte modulo their number); the rest is the text.
//
// Findings carry lines and columns that the report gave; a candidate the reader accepts comes
// back the same from its writer, and so does every candidate a scan offers; a settings or key
// bindings file the commented reader refuses names a line and column of the text; nothing
// throws.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alignment/client_config.h"
#include "alignment/client_formats.h"
#include "alignment/editor_import.h"
#include "alignment/lint_output.h"
#include "alignment/lint_run.h"
#include "alignment/migration_records.h"
#include "alignment/migration_scan.h"
#include "fail.h"
#include "json/commented_text.h"
#include "json/text_parser.h"
#include "text/utf8.h"

namespace {

using nlohmann::json;
namespace alignment = zelk::alignment;

// The folder the linters ran in when the lint seeds were taken; their paths lie under it. It
// need not exist: paths that do not resolve are compared as written.
constexpr const char* kLintRoot = "/tmp/zelk-fuzz-lint";
// The scan's home and application-data folders, and the workspace whose rules it reads.
constexpr const char* kHome = "/h";
constexpr const char* kAppData = "/a";
constexpr const char* kWorkspace = "/w";

using zelk::fuzzing::fail;

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
}

// The bytes of line `line` (from 1), without its line feed.
std::string_view line_of(std::string_view text, std::size_t line) {
  for (std::size_t n = 1; n < line; ++n) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

// A parse fault lies on a line of the text, at most one column past its end (column 0: a line
// feed or the end of the text ended it before its first byte).
void check_place(const char* what, const zelk::json::TextError& error, std::string_view text) {
  if (error.message.empty()) fail(what, "refusal without a message");
  if (error.line < 1 || error.line > line_count(text) ||
      error.column > line_of(text, error.line).size() + 1) {
    fail(what, "refusal outside the text: " + error.to_string());
  }
}

std::string written_text(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception& e) {
    fail("written value is not whole UTF-8", e.what());
  }
  return {};
}

// ---- linter reports -------------------------------------------------------------------------

void collect_integers(const json& value, std::set<std::int64_t>& out) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out.insert(value.get<std::int64_t>());
  } else if (value.is_number_unsigned() &&
             value.get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out.insert(static_cast<std::int64_t>(value.get<std::uint64_t>()));
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_integers(item, out);
  }
}

// The report as run_linters hands it over: standard output decoded with replacements.
void check_lint(alignment::LintTool tool, std::string_view raw) {
  const std::string output = zelk::text::decode_utf8_lossy(raw);
  const auto findings = alignment::parse_lint_output(tool, output, kLintRoot);
  auto parsed = zelk::json::parse_text(output);
  if (!parsed || !parsed->is_array()) {
    if (!findings.empty()) fail("findings from a text that is no JSON array", output);
    return;
  }
  std::set<std::int64_t> reported;
  collect_integers(*parsed, reported);
  for (const auto& f : findings) {
    if (f.tool != tool) fail("finding of another linter", f.rule);
    if (!reported.contains(f.line)) fail("finding on a line the report does not give", output);
    if (f.column && !reported.contains(*f.column)) {
      fail("finding at a column the report does not give", output);
    }
    if (f.rule.empty()) fail("finding without a rule", output);
    if (!zelk::text::is_valid_utf8(f.path) || f.path.find('\\') != std::string::npos) {
      fail("finding path not whole UTF-8 with forward slashes", f.path);
    }
  }
  alignment::LintRun run;
  run.findings = findings;
  run.ran = {tool};
  const json result = alignment::lint_result_json(run);
  if (result["error_count"].get<std::uint64_t>() + result["warning_count"].get<std::uint64_t>() !=
      findings.size()) {
    fail("counts disagree with the findings", written_text(result));
  }
  (void)written_text(result);
}

// ---- candidates sent back by the front end --------------------------------------------------

// Written, sent as text and read again, a candidate is the same and writes the same.
void check_candidate_round_trip(const alignment::Candidate& candidate) {
  const json written = alignment::write_candidate(candidate);
  auto text = zelk::json::parse_text(zelk::json::dump_compact(written));
  if (!text) fail("written candidate is no JSON", written_text(written));
  auto again = alignment::candidate_from_value(*text);
  if (!again) fail("written candidate unreadable", again.error() + ": " + written_text(written));
  if (!(*again == candidate)) fail("candidate changed", written_text(written));
  if (alignment::write_candidate(*again) != written) {
    fail("candidate written differently", written_text(written));
  }
}

void check_candidates(std::string_view text) {
  auto value = zelk::json::parse_text(text);
  if (!value) return check_place("candidates", value.error(), text);
  auto list = alignment::read_migration_candidate_list(*value);
  if (list) {
    for (const auto& candidate : *list) check_candidate_round_trip(candidate);
  } else {
    if (list.error().empty()) fail("candidate list refused without a reason", text);
    // The list is refused with the error of its first refused element.
    if (value->is_array()) {
      std::string first;
      for (const auto& element : *value) {
        if (auto c = alignment::candidate_from_value(element); !c) {
          first = c.error();
          break;
        }
      }
      if (first != list.error()) fail("list refused for another reason", list.error());
    }
  }
  if (auto one = alignment::candidate_from_value(*value)) {
    check_candidate_round_trip(*one);
  } else if (one.error().empty()) {
    fail("candidate refused without a reason", text);
  }
  // A payload alone, as it stands inside a candidate.
  if (auto payload = alignment::read_migration_payload(*value)) {
    alignment::Candidate carrier;
    carrier.payload = std::move(*payload);
    check_candidate_round_trip(carrier);
  } else if (payload.error().empty()) {
    fail("payload refused without a reason", text);
  }
}

// ---- other tools' files, read by a migration scan --------------------------------------------

// The lines rejoined are the text, with every "\r\n" as "\n".
void check_config_lines(std::string_view text) {
  const auto lines = alignment::config_lines(text);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (text.ends_with('\n')) joined += '\n';
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) expected += text[i];
  }
  if (joined != expected) fail("config lines lose text", joined);
}

void check_servers(const std::vector<alignment::ClientMcpServer>& servers, bool ascending) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& server = servers[i];
    if (ascending && i > 0 && !(servers[i - 1].name < server.name)) {
      fail("servers not by ascending name", server.name);
    }
    if (const auto* http = std::get_if<alignment::HttpTransport>(&server.transport)) {
      if (http->url.empty()) fail("server without its url", server.name);
    } else if (std::get<alignment::StdioTransport>(server.transport).command.empty()) {
      fail("server without its command", server.name);
    }
  }
}

enum class Order { FirstSeenDistinct, Ascending };

// Folders as a scan lists them: normalised; in first-seen order each once, or ascending (the
// project list of .claude.json keeps a folder named twice).
void check_folders(const std::vector<std::string>& folders, Order order) {
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (alignment::normalize_migration_path(folders[i]) != folders[i]) {
      fail("folder not normalised", folders[i]);
    }
    if (order == Order::FirstSeenDistinct &&
        std::find(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i), folders[i]) !=
            folders.begin() + static_cast<std::ptrdiff_t>(i)) {
      fail("folder listed twice", folders[i]);
    }
    if (order == Order::Ascending && i > 0 && folders[i] < folders[i - 1]) {
      fail("folders not ascending", folders[i]);
    }
  }
}

// Editors write settings and key bindings with comments and trailing commas: blanking them
// keeps every line feed and the length, a strict text reads the same, and a fault names its
// place in the text as written.
void check_commented(std::string_view text) {
  const std::string blanked = zelk::json::blank_comments_and_trailing_commas(text);
  if (blanked.size() != text.size()) fail("blanking changed the length", blanked);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (blanked[i] != text[i] && (blanked[i] != ' ' || text[i] == '\n')) {
      fail("blanking changed more than comments and commas", blanked);
    }
  }
  auto commented = zelk::json::parse_commented_text(text);
  auto strict = zelk::json::parse_text(text);
  if (!commented) {
    if (strict) fail("strict text refused by the commented reader", text);
    return check_place("commented JSON", commented.error(), text);
  }
  if (strict && *strict != *commented) fail("strict text read differently", text);
}

void check_keybindings(const std::vector<alignment::Candidate>& candidates) {
  std::set<std::string> actions;
  for (const auto& c : candidates) {
    const auto& binding = std::get<alignment::KeybindingPayload>(c.payload);
    if (!actions.insert(binding.action).second) fail("action bound twice", binding.action);
    std::string_view rest = binding.shortcut;
    bool modifier = false;
    for (std::string_view m : {"Ctrl+", "Alt+"}) {
      if (rest.starts_with(m)) {
        rest.remove_prefix(m.size());
        modifier = true;
      }
    }
    if (rest.starts_with("Shift+")) rest.remove_prefix(6);
    if (!modifier || rest.empty()) fail("shortcut out of form", binding.shortcut);
  }
}

struct ScanFile {
  char letter;
  const char* path;  // where the scan finds the text
};

// Only whole UTF-8 files reach the readers; the harness mends the rest as a decoder would.
void check_scan(const ScanFile& file, std::string_view raw) {
  const std::string text = zelk::text::decode_utf8_lossy(raw);
  check_config_lines(text);
  const std::optional<std::string> given = text;
  switch (file.letter) {
    case 't':
      check_commented(text);
      if (alignment::map_editor_theme(alignment::Client::Cursor, given).size() > 1) {
        fail("more than one theme", text);
      }
      break;
    case 'k':
      check_commented(text);
      check_keybindings(alignment::import_editor_keybindings(alignment::Client::VsCode, given));
      break;
    case 'g':
      check_folders(alignment::read_editor_recent_folders(given), Order::FirstSeenDistinct);
      break;
    case 'm':
      check_servers(alignment::read_client_mcp_servers(given), true);
      break;
    case 'j':
      check_servers(alignment::read_client_mcp_servers(given), true);
      check_folders(alignment::read_claude_projects(given), Order::Ascending);
      break;
    case 'o':
      for (const auto& server :
           alignment::read_codex_mcp_servers(alignment::parse_toml_sections(given))) {
        if (server.name.find('.') != std::string::npos) fail("nested section as a server", text);
        check_servers({server}, false);
      }
      break;
    case 'i': {
      const auto cwds = alignment::read_codex_session_cwds(given);
      check_folders(cwds, Order::FirstSeenDistinct);
      if (std::ranges::find(cwds, "") != cwds.end()) fail("empty session folder", text);
      break;
    }
    case 'u': {
      const auto rule = alignment::parse_rule_front_matter(text);
      if (text.find("---") == std::string::npos && rule.body != text) {
        fail("rule without front matter changed", text);
      }
      break;
    }
    default:
      break;
  }

  // The scan the host runs over the file, and the candidates it offers sent back to an apply.
  alignment::ClientConfigRoots roots{kHome, kAppData, std::map<std::string, std::string>{},
                                     std::set<std::string>{}};
  (*roots.file_overlay)[file.path] = text;
  const auto report = alignment::scan_client_migration_candidates(roots, {kWorkspace}, {});
  std::set<std::string> ids;
  for (const auto& c : report.candidates) {
    if (!ids.insert(c.id).second) fail("candidate offered twice", c.id);
  }
  const json written = alignment::write_migration_report(report);
  auto sent = zelk::json::parse_text(zelk::json::dump_compact(written));
  if (!sent) fail("report is no JSON", written_text(written));
  auto back = alignment::read_migration_candidate_list((*sent)["candidates"]);
  if (!back) fail("offered candidates refused", back.error() + ": " + written_text(written));
  if (*back != report.candidates) fail("offered candidates changed", written_text(written));
  for (const auto& c : report.candidates) check_candidate_round_trip(c);
}

// ---- the readers by their letter ------------------------------------------------------------

constexpr ScanFile kScanFiles[] = {
    {'t', "/a/Cursor/User/settings.json"},
    {'k', "/a/Code/User/keybindings.json"},
    {'g', "/a/Code/User/globalStorage/storage.json"},
    {'m', "/h/.cursor/mcp.json"},
    {'j', "/h/.claude.json"},
    {'o', "/h/.codex/config.toml"},
    {'i', "/h/.codex/session_index.jsonl"},
    {'u', "/w/.cursor/rules/rule.mdc"},
};

constexpr char kLintLetters[] = {'s', 'e', 'r'};
constexpr alignment::LintTool kLintReaders[] = {
    alignment::LintTool::SwiftLint, alignment::LintTool::ESLint, alignment::LintTool::Ruff};
constexpr std::size_t kReaders = std::size(kLintLetters) + 1 + std::size(kScanFiles);

void check(std::uint8_t selector, std::string_view text) {
  std::size_t reader = selector % kReaders;
  const char letter = static_cast<char>(selector);
  for (std::size_t i = 0; i < std::size(kLintLetters); ++i) {
    if (letter == kLintLetters[i]) reader = i;
  }
  if (letter == 'c') reader = std::size(kLintLetters);
  for (std::size_t i = 0; i < std::size(kScanFiles); ++i) {
    if (letter == kScanFiles[i].letter) reader = std::size(kLintLetters) + 1 + i;
  }
  if (reader < std::size(kLintLetters)) return check_lint(kLintReaders[reader], text);
  if (reader == std::size(kLintLetters)) return check_candidates(text);
  check_scan(kScanFiles[reader - std::size(kLintLetters) - 1], text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  try {
    check(data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } catch (const std::exception& e) {
    fail("reader threw", e.what());
  } catch (...) {
    fail("reader threw", "a non-standard exception");
  }
  return 0;
}
