/*
 * Checks how custom commands are found in Markdown files, parsed, searched and expanded. The
 * fixture points HOME and XDG_DATA_HOME at temporary folders and writes command files there and in
 * a temporary workspace; load then reads them in the fixed order project, data, home. Since the
 * first file to claim a name wins, that order decides which commands appear. The last tests call
 * the substitution, expansion and search functions directly, without files.
 */
#include "conversation/custom_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_folder.h"

namespace zelk::conversation {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because setenv may invalidate the
  // pointer that getenv returned.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was not set before is removed again; an empty value would not be the same
  // state.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object. The tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A workspace and a fresh HOME and XDG_DATA_HOME, each with its commands folder.
class CustomCommands : public ::testing::Test {
 protected:
  fs::path project_dir() const { return workspace_.path() / ".zelk" / "commands"; }
  fs::path data_dir() const { return data_.path() / "zelk" / "commands"; }
  fs::path home_dir() const { return home_.path() / ".morvek" / "commands"; }

  // Creates the folder on demand, so a test that puts nothing there also covers a missing folder.
  // The temporary stream closes before the path is returned.
  static fs::path put(const fs::path& dir, const std::string& name, const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  }

  // The two user folders are looked up from the environment at each call, so the values set by the
  // fixture apply.
  std::vector<CustomCommand> load() const {
    return load_custom_commands(workspace_.path().string(), user_local_data_dir(), user_home_dir());
  }

  // Joining name and source lets one comparison check the order and the origin of each command.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& command : load()) out.push_back(command.name + "@" + command.source);
    return out;
  }

  // The folders have to stay above the two environment members, which use their paths. Destruction
  // runs the other way, so the variables are restored before the folders are removed.
  testing::TempFolder workspace_, home_, data_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().string()};
};

TEST_F(CustomCommands, ThreeFoldersInOrderWithTheirSources) {
  EXPECT_EQ(user_home_dir(), home_.path());
  EXPECT_EQ(user_local_data_dir(), data_.path());
  {
    // Without XDG_DATA_HOME the data folder is derived from HOME. The block ends the change, so
    // the checks below see the fixture's value again.
    ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(user_local_data_dir(), home_.path() / ".local" / "share");
  }
  // The workspace path is trimmed. A blank workspace or an absent folder drops its entry from the
  // list, as the next check shows, and the others keep their order.
  EXPECT_EQ(custom_command_dirs("  /w  ", fs::path("/d"), fs::path("/h")),
            (std::vector<CommandFolder>{{"/w/.zelk/commands", "project:.zelk/commands"},
                                        {"/d/zelk/commands", "user:zelk/commands"},
                                        {"/h/.morvek/commands", "user:~/.morvek/commands"}}));
  EXPECT_EQ(custom_command_dirs(" ", std::nullopt, fs::path("/h")),
            (std::vector<CommandFolder>{{"/h/.morvek/commands", "user:~/.morvek/commands"}}));

  put(home_dir(), "zeta.md", "From home");
  put(data_dir(), "beta.md", "From data");
  const fs::path project_file = put(project_dir(), "alpha.md", "From the project");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"alpha@project:.zelk/commands", "beta@user:zelk/commands",
                                      "zeta@user:~/.morvek/commands"}));
  EXPECT_EQ(load()[0].path, project_file.string());

  // A path that is not UTF-8 is shown with U+FFFD in its place.
  const fs::path odd_root = workspace_.path() / "ws\xff";
  put(odd_root / ".zelk" / "commands", "odd.md", "Odd");
  const auto odd = load_custom_commands(odd_root.string(), std::nullopt, std::nullopt);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_NE(odd[0].path.find("ws\uFFFD/.zelk"), std::string::npos);
}

TEST_F(CustomCommands, NamesComeFromFileNames) {
  // The name is the part before the first dot, in lower case, so "Deploy.MD" and "deploy.prod.md"
  // both claim "deploy". Files are taken in byte order, capitals first, and the first one wins.
  // "My Command", "-x" and an empty name are not valid, and the last two kinds of file do not end
  // in ".md".
  for (const char* file : {"Deploy.MD", "deploy.prod.md", "My Command.md", "-x.md", "_x.md", ".md",
                           "notes.txt", "README", "Ship.v2.Md"}) {
    put(project_dir(), file, std::string("Body of ") + file);
  }
  // A name of 60 letters is shortened to 48 and not refused.
  put(project_dir(), std::string(60, 'a') + ".md", "Long");
  put(home_dir(), "review.md", "Home review");
  put(home_dir(), "review.prod.md", "Home review, prod");

  const auto commands = load();
  std::vector<std::string> got;
  for (const auto& c : commands) got.push_back(c.name + "=" + c.body);
  EXPECT_EQ(got, (std::vector<std::string>{"deploy=Body of Deploy.MD", "ship=Body of Ship.v2.Md",
                                           "_x=Body of _x.md", std::string(48, 'a') + "=Long",
                                           "review=Home review"}));
  EXPECT_EQ(commands[0].title, "deploy");

  // The text is trimmed and put in lower case but not cut at a dot, so "a.b" is refused here
  // although a file "a.b.md" would lose that part first. A leading hyphen, inner blanks and
  // letters outside ASCII are refused as well.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Build_All-2 ", "build_all-2"}, {"", std::nullopt},          {"-lead", std::nullopt},
      {"with space", std::nullopt},      {"caf\u00e9", std::nullopt}, {"a.b", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(normalize_command_name(text), expected) << text;
  }
}

// The project's deploy.md claims the name even when it cannot be used itself, so the home
// folder's deploy.md never loads. Every case answers at once, a FIFO and a huge file too.
TEST_F(CustomCommands, AProjectFileHidesTheSameNameInTheHomeFolder) {
  // Each entry makes deploy.md in a different state, and only "usable" yields a command. The
  // binary case passes its length because the text holds a NUL, at which a plain literal would
  // end. Opening a FIFO for reading normally waits for a writer, so the loader has to avoid a
  // blocking open.
  const std::pair<std::string, std::function<void(const fs::path&)>> cases[] = {
      {"usable", [](const fs::path& p) { std::ofstream(p) << "Project deploy"; }},
      {"over 16384 bytes", [](const fs::path& p) { std::ofstream(p) << std::string(16385, 'x'); }},
      {"huge",
       [](const fs::path& p) {
         std::ofstream(p) << "x";
         // Growing the file to 4 GiB writes no data where the file system supports sparse files,
         // so the case stays cheap as long as the loader does not read it all.
         fs::resize_file(p, std::uintmax_t{1} << 32);
       }},
      {"binary", [](const fs::path& p) { std::ofstream(p) << std::string("PK\0\x03", 4); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }},
      {"an empty body", [](const fs::path& p) { std::ofstream(p) << "---\nname: x\n---\n \n"; }},
  };
  put(home_dir(), "deploy.md", "Home deploy");
  put(home_dir(), "other.md", "Other");
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Clears what the previous case left, be it a folder, a FIFO or a link, so that each case
    // starts from an empty folder.
    fs::remove_all(project_dir());
    fs::create_directories(project_dir());
    make(project_dir() / "deploy.md");
    const auto commands = load();
    std::vector<std::string> got;
    for (const auto& c : commands) got.push_back(c.name + "=" + c.body);
    if (name == "usable") {
      EXPECT_EQ(got, (std::vector<std::string>{"deploy=Project deploy", "other=Other"}));
    } else {
      // "other" still loads, so an unusable project file hides its own name only and does not stop
      // the home folder from being read.
      EXPECT_EQ(got, std::vector<std::string>{"other=Other"});
    }
  }
}

TEST_F(CustomCommands, SizeAndBinaryLimits) {
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // The size limit is 16384 bytes inclusive: "A" plus 16383 passes, one more does not. A NUL marks
  // a file as binary only within the first 8192 characters: after "A" and 8190 letters it is the
  // 8192nd and refused, one place later it is accepted.
  const std::pair<std::string, bool> cases[] = {
      {"A" + std::string(16383, 'b'), true},
      {"A" + std::string(16384, 'b'), false},
      {"A" + std::string(8190, 'b') + nul, false},
      {"A" + std::string(8191, 'b') + nul, true},
      // Each invalid byte becomes three bytes of U+FFFD, so this NUL lies past 8192 in the
      // decoded text.
      {std::string(3000, '\xff') + nul + "tail", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    fs::remove_all(project_dir());
    put(project_dir(), "c.md", cases[i].first);
    // The index serves as the message because the contents are long and partly unprintable.
    EXPECT_EQ(load().size(), cases[i].second ? 1u : 0u) << i;
  }
}

TEST_F(CustomCommands, AtMostFortyEightCommands) {
  for (int i = 0; i < 30; ++i) {
    // The leading zero makes name order equal number order; otherwise "p10" would come before
    // "p2".
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    put(project_dir(), "p" + n + ".md", "Project " + n);
    put(data_dir(), "d" + n + ".md", "Data " + n);
  }
  put(home_dir(), "h.md", "Home");
  const auto commands = load();
  ASSERT_EQ(commands.size(), kMaxCustomCommands);
  // The limit applies across the folders in order: 30 project commands leave room for 18 data
  // commands, d00 to d17, and none for the home folder.
  EXPECT_EQ(commands[29].name, "p29");
  EXPECT_EQ(commands[30].name, "d00");
  EXPECT_EQ(commands[47].name, "d17");
}

struct FrontMatterCase {
  std::string content;
  // title | description | argument hint | body, or "-" for no command
  std::string expected;
};

TEST_F(CustomCommands, FrontMatterAndBody) {
  // Quotes are removed only as a matching pair, a repeated key takes its last value, and an empty
  // name falls back to the file name. Without a closing line the whole text is body. A missing
  // description comes from the body: a paragraph that is only a heading is passed over and "#"
  // signs are dropped, so "#12" becomes "12". A byte order mark is removed, and "\r\n" and "\r"
  // become "\n".
  const FrontMatterCase cases[] = {
      {"---\nname:  Nice Name \ndescription: \"Quoted\"\nargument-hint: ' <file> '\n---\n\nBody\n",
       "Nice Name|Quoted|<file>|Body"},
      {"---\ndescription: 'mixed\"\nArgument-Hint: <x>\n---\nBody", "cmd|'mixed\"|<x>|Body"},
      {"---\nargument_hint: nope\narguments: <args>\nargumenthint: <ah>\n---\nBody",
       "cmd|Body|<ah>|Body"},
      {"---\n\nno colon here\n  Description  : first\ndescription: second\nname: \"\"\n---\nB",
       "cmd|second||B"},
      {"---\ndescription: x\nBody without a closing line",
       "cmd|---\ndescription: x\nBody without a closing line||---\ndescription: x\nBody without "
       "a closing line"},
      {"---\ndescription: x\n---\n  \n", "-"},
      {"# Heading\n\nPlain text here\n\nMore",
       "cmd|Plain text here||# Heading\n\nPlain text "
       "here\n\nMore"},
      {"## Heading words\nsecond line",
       "cmd|Heading words\nsecond line||## Heading words\nsecond "
       "line"},
      {"# Only\n\n## headings", "cmd|||# Only\n\n## headings"},
      {"Fix issue #12 now", "cmd|Fix issue 12 now||Fix issue #12 now"},
      {"\xEF\xBB\xBF---\r\ndescription: d\r\n---\r\nLine one\rLine two\r\n",
       "cmd|d||Line one\nLine two"},
      {"  \n\t\n", "-"},
  };
  for (const auto& [content, expected] : cases) {
    fs::remove_all(project_dir());
    put(project_dir(), "cmd.md", content);
    const auto commands = load();
    std::string got = "-";
    if (!commands.empty()) {
      const auto& c = commands[0];
      got = c.title + "|" + c.description + "|" + c.argument_hint + "|" + c.body;
    }
    EXPECT_EQ(got, expected) << content;
  }
}

TEST(CustomCommandArguments, Substitution) {
  struct Case {
    std::string body, arguments, expected;
  };
  // Arguments are trimmed, and if the body has no placeholder they are added after a blank line; a
  // lone "$" is not a placeholder. Positions are one digit, so "$10" is "$1" followed by "0", and
  // a position without a word becomes empty. Words are split at blanks only: in "a\tb c" the first
  // word keeps its tab.
  const Case cases[] = {
      {"Review $ARGUMENTS", "  api  ", "Review api"},
      {"Summarise the diff", " now please ", "Summarise the diff\n\nArguments: now please"},
      {"Summarise the diff", "   ", "Summarise the diff"},
      {"$2 before $1", "a  b", "b before a"},
      {"$3", "a", ""},
      {"", "x", "Arguments: x"},
      {"$10 and $ARGUMENTS", "one two", "one0 and one two"},
      {"Tab\t$1|$2", "a\tb c", "Tab\ta\tb|c"},
      {"Literal $ sign", "x", "Literal $ sign\n\nArguments: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_command_arguments(c.body, c.arguments), c.expected) << c.body;
  }
}

TEST(CustomCommandArguments, ExpansionLines) {
  CustomCommand command;
  command.name = "review";
  command.body = "Review $ARGUMENTS";
  command.source = std::string(kProjectCommandSource);
  EXPECT_EQ(expand_custom_command(command, "api", "/srv/repo", "main"),
            "Review api\n\nWorkspace: /srv/repo\nBranch: main\nCommand source: "
            "project:.zelk/commands");
  // The body is trimmed after substitution, so "Review " loses its blank. A blank or absent
  // workspace leaves an empty line in its place, while an absent branch leaves no line at all.
  EXPECT_EQ(expand_custom_command(command, "", " ", std::nullopt),
            "Review\n\n\nCommand source: project:.zelk/commands");
  // The branch is written as given, blanks included, unlike the arguments.
  EXPECT_EQ(expand_custom_command(command, "x", std::nullopt, " dev "),
            "Review x\n\n\nBranch:  dev \nCommand source: project:.zelk/commands");
}

TEST(CustomCommandSearch, PrefixMatchesFirstThenContains) {
  auto command = [](std::string name, std::string description) {
    CustomCommand c;
    c.name = std::move(name);
    c.description = std::move(description);
    return c;
  };
  const std::vector<CustomCommand> commands = {command("fix-tests", "Repair failing TESTS"),
                                               command("deploy", "Ship to prod"),
                                               command("test", "Run the suite"),
                                               command("retest", "again"),
                                               command("docs", "Write docs for tests"),
                                               command("testing", "")};
  auto names = [](const std::vector<CustomCommand>& found) {
    std::vector<std::string> out;
    for (const auto& c : found) out.push_back(c.name);
    return out;
  };
  // The query is trimmed and compared without case. Names that begin with it come first, then
  // commands that hold it elsewhere in the name or in the description, each group in the order
  // given: "docs" is found through its description alone.
  EXPECT_EQ(names(search_custom_commands(commands, "  TEST ", 48)),
            (std::vector<std::string>{"test", "testing", "fix-tests", "retest", "docs"}));
  // An empty query matches everything, so only the limit shortens the list.
  EXPECT_EQ(names(search_custom_commands(commands, "", 3)),
            (std::vector<std::string>{"fix-tests", "deploy", "test"}));
  EXPECT_EQ(names(search_custom_commands(commands, "prod", 48)),
            (std::vector<std::string>{"deploy"}));
  EXPECT_TRUE(search_custom_commands(commands, "zzz", 48).empty());
}

}  // namespace
}  // namespace zelk::conversation
