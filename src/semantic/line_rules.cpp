// The declaration prefixes of each language and how a name is cut from the line behind them.
#include <array>
#include <utility>

#include "semantic/extract.h"
#include "semantic/tokens.h"
#include "text/utf8.h"

namespace zelk::semantic {
namespace {

using Prefix = std::pair<std::string_view, SymbolKind>;

// Decides from a single line of source whether it declares a symbol, and gives the symbol's name
// and kind. language_for_extension supplies the language names that symbol_on_line branches on,
// and a language without a branch of its own uses the generic table. Prefixes are compared at the
// very start of the line, so leading white space prevents a match. Within a table no prefix begins
// another, so at most one entry can match and the order of entries does not matter.
constexpr std::array<Prefix, 11> kRustPrefixes = {{
    {"pub fn ", SymbolKind::Function},
    {"fn ", SymbolKind::Function},
    {"pub struct ", SymbolKind::Struct},
    {"struct ", SymbolKind::Struct},
    {"pub enum ", SymbolKind::Enum},
    {"enum ", SymbolKind::Enum},
    {"pub trait ", SymbolKind::Trait},
    {"trait ", SymbolKind::Trait},
    {"pub mod ", SymbolKind::Module},
    {"mod ", SymbolKind::Module},
    {"const ", SymbolKind::Constant},
}};
constexpr std::array<Prefix, 3> kPythonPrefixes = {{
    {"async def ", SymbolKind::Function},
    {"def ", SymbolKind::Function},
    {"class ", SymbolKind::Class},
}};
// Structs and interfaces are both introduced by "type " in Go, so they share the Type kind.
constexpr std::array<Prefix, 2> kGoPrefixes = {{
    {"func ", SymbolKind::Function},
    {"type ", SymbolKind::Type},
}};
// After the function rule.
constexpr std::array<Prefix, 5> kScriptPrefixes = {{
    {"class ", SymbolKind::Class},
    {"interface ", SymbolKind::Interface},
    {"type ", SymbolKind::Type},
    {"export const ", SymbolKind::Constant},
    {"const ", SymbolKind::Variable},
}};
// Used for such languages as java, c, cpp and swift, and for "unknown".
constexpr std::array<Prefix, 8> kGenericPrefixes = {{
    {"func ", SymbolKind::Function},
    {"fn ", SymbolKind::Function},
    {"def ", SymbolKind::Function},
    {"class ", SymbolKind::Class},
    {"struct ", SymbolKind::Struct},
    {"interface ", SymbolKind::Interface},
    {"enum ", SymbolKind::Enum},
    {"type ", SymbolKind::Type},
}};

// Takes a decoded code point rather than a byte, so white space outside ASCII can end a name too.
// The marks cover forms such as "run(", "class A:", "Box<T>", "Point{" and "mod io;".
bool ends_keyword_name(char32_t c) {
  return c == U'(' || c == U':' || c == U'<' || c == U'{' || c == U';' || text::is_white_space(c);
}

// The name behind `prefix`: up to the first white space or one of "(:<{;", then its
// identifier head. None when the prefix is missing or nothing stands behind it.
std::optional<std::string> keyword_name(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = line.substr(prefix.size());
  std::size_t at = 0;
  // Steps by whole code points, with decode_char_at setting `next` to the following position. For
  // "pub fn parse<T>(x)" the rest is "parse<T>(x)" and the loop stops at 5, before "<", which
  // leaves "parse".
  while (at < rest.size()) {
    std::size_t next = 0;
    if (ends_keyword_name(decode_char_at(rest, at, next))) break;
    at = next;
  }
  // The Go line "func (s *Server) Run()" has "(" directly behind the prefix, so it yields no
  // symbol.
  if (at == 0) return std::nullopt;
  // The second cut matters where no stop mark follows the name: "const MAX=5" yields "MAX=5" from
  // the loop and "MAX" from here.
  return std::string(identifier_prefix(rest.substr(0, at)));
}

template <std::size_t N>
std::optional<LineSymbol> first_keyword(std::string_view line, const std::array<Prefix, N>& table) {
  for (const auto& [prefix, kind] : table) {
    if (auto name = keyword_name(line, prefix)) return LineSymbol{std::move(*name), kind};
  }
  return std::nullopt;
}

// Trimming has to come first, as a leading space would otherwise leave an empty identifier head.
std::string trimmed_identifier(std::string_view text) {
  return std::string(identifier_prefix(text::trim_whitespace(text)));
}

// "macro_rules! name {" and "pub macro name": a Macro even when the name comes out empty.
std::optional<LineSymbol> rust_macro_name(std::string_view line) {
  for (std::string_view prefix :
       {std::string_view("macro_rules! "), std::string_view("pub macro ")}) {
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    // A missing mark gives npos, the largest value, so min picks the one that is there, and with
    // neither the whole rest stays. "vec_of {" is cut at 7 and then trimmed to "vec_of".
    rest = rest.substr(0, std::min(rest.find(';'), rest.find('{')));
    return LineSymbol{trimmed_identifier(rest), SymbolKind::Macro};
  }
  return std::nullopt;
}

// "export function name(" and "function name(": always a Function, its name possibly empty.
std::optional<LineSymbol> script_function(std::string_view line) {
  for (std::string_view prefix :
       {std::string_view("export function "), std::string_view("function ")}) {
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    // Without a "(" on the line, find gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find('('));
    return LineSymbol{trimmed_identifier(rest), SymbolKind::Function};
  }
  return std::nullopt;
}

// True for an empty text as well, so script_arrow tests for an empty name separately.
bool all_identifier_chars(std::string_view text) {
  return identifier_prefix(text).size() == text.size();
}

// "let run = () => ..." and the like: a Function named by the declared variable.
std::optional<LineSymbol> script_arrow(std::string_view line) {
  for (std::string_view prefix :
       {std::string_view("export const "), std::string_view("export let "),
        std::string_view("const "), std::string_view("let "), std::string_view("var ")}) {
    if (!line.starts_with(prefix)) continue;
    const std::string_view rest = line.substr(prefix.size());
    // The name is what stands before the first "=": "let run = (a) => a" gives "run ", trimmed to
    // "run".
    const std::string_view name = text::trim_whitespace(rest.substr(0, rest.find('=')));
    // The arrow may stand anywhere behind the prefix, not just right after the "=".
    if (rest.find("=>") != std::string_view::npos && !name.empty() && all_identifier_chars(name)) {
      return LineSymbol{std::string(name), SymbolKind::Function};
    }
  }
  return std::nullopt;
}

}  // namespace

// The extension is expected without its dot and in lower case: "rs" gives "rust", but ".rs" and
// "RS" give "unknown". Headers ending in "h" count as c, those ending in "hpp" as cpp.
std::string_view language_for_extension(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kLanguages = {{
      {"rs", "rust"},       {"ts", "typescript"},  {"tsx", "typescript"},
      {"js", "javascript"}, {"jsx", "javascript"}, {"py", "python"},
      {"go", "go"},         {"java", "java"},      {"c", "c"},
      {"h", "c"},           {"cpp", "cpp"},        {"hpp", "cpp"},
      {"cc", "cpp"},        {"cxx", "cpp"},        {"cs", "csharp"},
      {"swift", "swift"},   {"kt", "kotlin"},      {"kts", "kotlin"},
      {"svelte", "svelte"}, {"vue", "vue"},
  }};
  for (const auto& [ext, language] : kLanguages) {
    if (ext == extension) return language;
  }
  return "unknown";
}

std::optional<LineSymbol> symbol_on_line(std::string_view language, std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (language == "rust") {
    // No rust prefix begins with "//" or "#", so this test only saves the lookups for comments and
    // attributes. The same holds for the comment tests of the other languages, and the generic
    // branch gives the right result without one.
    if (line.starts_with("//") || line.starts_with("#")) return std::nullopt;
    if (auto symbol = first_keyword(line, kRustPrefixes)) return symbol;
    return rust_macro_name(line);
  }
  if (language == "python") {
    if (line.starts_with("#")) return std::nullopt;
    return first_keyword(line, kPythonPrefixes);
  }
  if (language == "go") {
    if (line.starts_with("//")) return std::nullopt;
    return first_keyword(line, kGoPrefixes);
  }
  if (language == "typescript" || language == "javascript") {
    if (line.starts_with("//")) return std::nullopt;
    if (auto symbol = script_function(line)) return symbol;
    // The table is asked before script_arrow, so a line that both could match takes the table's
    // kind. "let" and "var" are not in the table, which is how "let run = () => 1" gets to the
    // arrow rule.
    if (auto symbol = first_keyword(line, kScriptPrefixes)) return symbol;
    return script_arrow(line);
  }
  return first_keyword(line, kGenericPrefixes);
}

}  // namespace zelk::semantic
