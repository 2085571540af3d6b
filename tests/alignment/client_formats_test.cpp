// The readers of other tools' configuration files and the path handling they share.
#include "alignment/client_formats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "alignment/client_config.h"

namespace zelk::alignment {
namespace {

// Backslashes become slashes and a trailing separator is dropped, and the other two helpers give
// results in that same form. That is why a last component can still be taken from a path that ends
// in a backslash.
TEST(MigrationPaths, NormalisingJoiningAndLastComponents) {
  EXPECT_EQ(normalize_migration_path("C:\\Users\\me\\proj\\"), "C:/Users/me/proj");
  // The root is only a trailing separator, so nothing is left of it. Callers must expect an empty
  // string here, not "/".
  EXPECT_EQ(normalize_migration_path("/"), "");
  EXPECT_EQ(migration_file_name("C:\\Users\\me\\proj\\"), "proj");
  EXPECT_EQ(migration_file_name("plain"), "plain");
  EXPECT_EQ(join_config_path("/home/me/", {".cursor", "mcp.json"}), "/home/me/.cursor/mcp.json");
  // An empty base adds no separator, so the result stays relative and does not turn into "/a/b".
  EXPECT_EQ(join_config_path("", {"a", "b"}), "a/b");
}

TEST(MigrationPaths, OverlaysAnswerInsteadOfTheDisk) {
  // The third field maps whole file paths to their text. The fourth is the set of folders and is
  // still unset, which differs from an empty set.
  ClientConfigRoots roots{"/h", "/a",
                          std::map<std::string, std::string>{{"r/a/x.mdc", "x"}, {"r/b.txt", "b"}},
                          std::nullopt};
  // Names are taken from the keys under the prefix, up to the next slash: "r/a/x.mdc" gives "a"
  // and "r/b.txt" gives "b.txt".
  EXPECT_EQ(list_config_dir(roots, "r/"), (std::vector<std::string>{"a", "b.txt"}));
  // The question is normalised before the lookup, so a backslash path finds its slash key.
  EXPECT_TRUE(config_path_is_file(roots, "r\\b.txt"));
  EXPECT_FALSE(config_path_is_file(roots, "r/a"));
  EXPECT_FALSE(config_path_is_dir(roots, "r/a"));  // no folder overlay: the disk decides
  // The set is empty but present, which is enough to keep the disk out. A folder then also exists
  // when some file key lies below it, as "r/a/x.mdc" does for "r/a".
  roots.dir_overlay = std::set<std::string>{};
  EXPECT_TRUE(config_path_is_dir(roots, "r/a"));
  // "r/b" begins the key "r/b.txt", but no slash follows it there, so it is not a folder.
  EXPECT_FALSE(config_path_is_dir(roots, "r/b"));
  EXPECT_EQ(read_config_file(roots, "r/b.txt"), "b");
  EXPECT_EQ(read_config_file(roots, "r/none"), std::nullopt);
}

// Flattens each server to one line such as "b=stdio run x y $A $Z", so that one comparison covers
// name, transport, arguments, environment names and order.
std::vector<std::string> names_and_details(const std::vector<ClientMcpServer>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) {
    std::string line = s.name + "=";
    if (const auto* http = std::get_if<HttpTransport>(&s.transport)) {
      line += "http " + http->url;
    } else {
      const auto& stdio = std::get<StdioTransport>(s.transport);
      line += "stdio " + stdio.command;
      for (const auto& a : stdio.args) line += " " + a;
    }
    for (const auto& k : s.env_keys) line += " $" + k;
    out.push_back(line);
  }
  return out;
}

TEST(ClientMcpJson, ServersComeByNameWithTheirTransport) {
  // In the first case a non-empty url beats a command (a) and an empty url gives way to it (c). An
  // entry with neither (d) or one that is no object (e) is dropped without harming the rest. The
  // number in the args of b is left out, and names and environment keys come out sorted.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {R"({"mcpServers":{"b":{"command":"run","args":[1,"x","y"],"env":{"Z":"secret","A":"v"}},
                         "a":{"url":"https://u","command":"c"},
                         "c":{"url":"","command":"fallback"},
                         "d":{"env":{}},"e":7}})",
       {"a=http https://u", "b=stdio run x y $A $Z", "c=stdio fallback"}},
      {R"({"mcpServers":{"a":{"command":"x"},}})", {}},
      {"// note\n{\"mcpServers\":{\"a\":{\"command\":\"x\"}}}", {}},
      {R"({"mcpServers":[{"command":"x"}]})", {}},
  };
  // The last three cases show that this reader takes strict JSON with an object under mcpServers.
  // A trailing comma, a comment or a list there gives no servers at all.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(names_and_details(read_client_mcp_servers(text)), expected) << text;
  }
  // No text, which is what read_config_file returns for an absent path, means no servers.
  EXPECT_TRUE(read_client_mcp_servers(std::nullopt).empty());
}

TEST(CodexToml, TheLineSubsetReadsServersAndTheirEnvNames) {
  // The env subsection belongs to docs, while the command in the tools subsection must not replace
  // "npx". The 3 in args is dropped because it is no string, and the # inside the quoted url
  // starts no comment.
  const std::string config = R"(model = "o4" # trailing comment
[mcp_servers.docs]
command = "npx"
args = ["-y", '@docs/server', 3]
[mcp_servers.docs.env]
TOKEN = "x"
"API_KEY" = 'y'
[mcp_servers.docs.tools]
command = "ignored"
[mcp_servers.web]
url = "https://w#not-a-comment"
[mcp_servers.dropped]
url = ""
command = "x"
[mcp_servers.numeric_url]
url = 5
command = "falls-through"
[[mcp_servers.list]]
command = "z"
[mcp_servers.inline]
command = { path = "x" }
)";
  const auto doc = parse_toml_sections(config);
  // Servers come sorted by name. An empty url drops its server even with a command beside it,
  // unlike in the JSON reader, while a url that is no string is ignored. The server named inline
  // is missing because an inline table does not parse as a value.
  EXPECT_EQ(names_and_details(read_codex_mcp_servers(doc)),
            (std::vector<std::string>{"docs=stdio npx -y @docs/server $API_KEY $TOKEN",
                                      "numeric_url=stdio z", "web=http https://w#not-a-comment"}));
  // "[[" is no header: the command after it replaced the one of the section before.
  EXPECT_FALSE(doc.contains("mcp_servers.list"));
}

TEST(CodexToml, ValuesOfTheSubset) {
  // Dereferences the result unchecked, and std::get throws for another type, so this helper suits
  // only input that must parse to a string.
  auto text = [](std::string_view v) { return std::get<std::string>(parse_toml_value(v)->value); };
  EXPECT_EQ(text(R"('C:\tmp')"), R"(C:\tmp)");
  // In double quotes \" is unescaped, but \n stays a backslash and an n, as the next check shows.
  // Single quotes keep every backslash.
  EXPECT_EQ(text(R"("a\"b")"), R"(a"b)");
  EXPECT_EQ(text(R"("a\nb")"), R"(a\nb)");
  // An element that does not parse is left out and the array survives, so three written elements
  // give two.
  auto array = std::get<TomlArray>(parse_toml_value(R"([1, "two", bad])")->value);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(std::get<double>(array[0].value), 1.0);
  EXPECT_EQ(std::get<std::string>(array[1].value), "two");
  EXPECT_TRUE(std::get<TomlArray>(parse_toml_value("[  ]")->value).empty());
  EXPECT_EQ(std::get<bool>(parse_toml_value(" true ")->value), true);
  EXPECT_EQ(std::get<double>(parse_toml_value("-2.5e1")->value), -25.0);
  EXPECT_EQ(std::get<double>(parse_toml_value("+3")->value), 3.0);
  // Digit separators, capitalised booleans and inline tables lie outside the subset and give no
  // value.
  EXPECT_EQ(parse_toml_value("1_000"), std::nullopt);
  EXPECT_EQ(parse_toml_value("True"), std::nullopt);
  EXPECT_EQ(parse_toml_value("{ a = 1 }"), std::nullopt);
}

// A config line nesting arrays without end must neither exhaust the stack nor take time
// growing with the square of its length; the server around it is still read.
TEST(CodexToml, DeeplyNestedArraysStopAtTheirDepthLimit) {
  constexpr std::size_t kNesting = 200'000;
  const std::string deep = std::string(kNesting, '[') + std::string(kNesting, ']');
  const std::string config = "[mcp_servers.s]\ncommand = \"c\"\nargs = " + deep + "\n";
  // The over-deep args cost the server only its arguments: the line ends after the command.
  EXPECT_EQ(names_and_details(read_codex_mcp_servers(parse_toml_sections(config))),
            (std::vector<std::string>{"s=stdio c"}));
  auto value = parse_toml_value(deep);
  ASSERT_TRUE(value.has_value());
  std::size_t depth = 0;
  // Follows the first element down, counting arrays. It stops at a value that is no array, or at
  // an empty one, which has no front to take.
  for (const TomlValue* at = &*value; const auto* items = std::get_if<TomlArray>(&at->value);) {
    ++depth;
    if (items->empty()) break;
    at = &items->front();
  }
  EXPECT_LE(depth, 64u);
}

TEST(ClientProjectLists, ClaudeProjectsAndCodexFolders) {
  // Both spellings of C:/work/y normalise to the same path and both stay, since this reader does
  // not merge duplicates. The key "untitled" is left out.
  EXPECT_EQ(read_claude_projects(
                R"({"projects":{"/home/me/x":{},"C:\\work\\y":{},"C:/work/y":{},"untitled":{}}})"),
            (std::vector<std::string>{"/home/me/x", "C:/work/y", "C:/work/y"}));
  EXPECT_TRUE(read_claude_projects(R"({"projects":[]})").empty());
  // Each line is parsed by itself, so the broken one and the empty cwd are skipped alone.
  // Duplicates are merged after normalising, and folders keep the order of their first appearance.
  EXPECT_EQ(read_codex_session_cwds("{\"cwd\":\"C:\\\\a\"}\nnot json\r\n{\"cwd\":\"C:/a\"}\n"
                                    "{\"cwd\":\"\"}\n{\"cwd\":\"/b/\"}\n"),
            (std::vector<std::string>{"C:/a", "/b"}));
}

TEST(RuleFrontMatter, GlobsDescriptionAndAlwaysApply) {
  // The list items below an empty globs line are collected with their quotes removed. The body
  // gets plain newlines and loses its last one.
  auto listed = parse_rule_front_matter(
      "---\nglobs:\n- src/**\n- '*.ts'\ndescription: \"Hooks\"\n---\nUse hooks.\r\nTwice.\n");
  EXPECT_EQ(listed.globs, (std::vector<std::string>{"src/**", "*.ts"}));
  EXPECT_EQ(listed.description, "Hooks");
  EXPECT_EQ(listed.body, "Use hooks.\nTwice.");
  EXPECT_FALSE(listed.always_apply);

  // The comma before the closing bracket adds no empty glob. The key matches in any case and "Yes"
  // counts as true, whereas "on" does not.
  auto inline_list =
      parse_rule_front_matter("---\nglobs: [\"a\", 'b', ]\nAlwaysApply: Yes\n---\nx");
  EXPECT_EQ(inline_list.globs, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(inline_list.always_apply);
  EXPECT_FALSE(parse_rule_front_matter("---\nalwaysApply: on\n---\nx").always_apply);

  // No closing line: all body, the first line included.
  const std::string open = "---\nglobs: a\nbody\n";
  auto unclosed = parse_rule_front_matter(open);
  // The text comes back untouched, with the final newline that a body after a closed header loses.
  EXPECT_EQ(unclosed.body, open);
  EXPECT_TRUE(unclosed.globs.empty());
  // Outer spaces go first, then one pair of equal quotes. Unequal quotes stay.
  EXPECT_EQ(strip_front_matter_quotes(" 'x' "), "x");
  EXPECT_EQ(strip_front_matter_quotes("\"x'"), "\"x'");
}

}  // namespace
}  // namespace zelk::alignment
