// ARCHITECTURE.md draws the floors: a folder under src/ may include the folders of lower
// floors and rows, and of its own row (floors 1 to 4) only those listed before it. Every
// folder's includes keep to that map, and its CMakeLists.txt names exactly the folders it
// includes, so neither the map nor the build's list can hide a dependency.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host {
namespace {

namespace fs = std::filesystem;

struct FloorPlace {
  int floor = 0;
  int row = 0;           // 0 on a floor without rows
  int position = 0;      // in its row, from 0
  bool ordered = false;  // a floor's own list, where a folder may use those before it
};

using FloorMap = std::map<std::string, FloorPlace, std::less<>>;

// The `name/` folders of one line of the map.
std::vector<std::string> folders_named(std::string_view line) {
  std::vector<std::string> out;
  for (std::size_t open = line.find('`'); open != std::string_view::npos;
       open = line.find('`', open + 1)) {
    const std::size_t close = line.find('`', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inside = line.substr(open + 1, close - open - 1);
    if (inside.size() > 1 && inside.back() == '/')
      out.emplace_back(inside.substr(0, inside.size() - 1));
    open = close;
  }
  return out;
}

// The "## Floors" section: "- Floor <n>, ...: `a/` `b/`" lines, and on a floor of rows its
// "  - <n>.<r>: `c/` ..." lines, each possibly wrapped onto more indented lines.
FloorMap read_floor_map(std::istream& in) {
  FloorMap map;
  std::string line;
  bool in_floors = false;
  std::optional<FloorPlace> row;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) in_floors = line == "## Floors";
    if (!in_floors) continue;
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      row.reset();
      continue;
    }
    std::string_view rest = std::string_view(line).substr(indent);
    if (rest.starts_with("- Floor ")) {
      row = FloorPlace{std::stoi(std::string(rest.substr(8))), 0, 0, true};
    } else if (rest.starts_with("- ") && rest.size() > 2 && std::isdigit(rest[2])) {
      const std::string number(rest.substr(2));
      const std::size_t dot = number.find('.');
      row = FloorPlace{std::stoi(number), std::stoi(number.substr(dot + 1)), 0, false};
    } else if (!row || indent < 4 || rest.starts_with("- ")) {
      row.reset();
      continue;
    }
    // The floor's own text before the colon names no folder.
    if (const std::size_t colon = rest.find(':'); rest.starts_with("- ") && colon != rest.npos) {
      rest.remove_prefix(colon + 1);
    }
    for (const std::string& folder : folders_named(rest)) {
      map.emplace(folder, *row);
      ++row->position;
    }
  }
  return map;
}

bool may_include(const FloorPlace& from, const FloorPlace& to) {
  if (to.floor != from.floor) return to.floor < from.floor;
  if (to.row != from.row) return to.row < from.row;
  return from.ordered && to.position < from.position;
}

// The src/ folders a folder's files include ("x/..." for a folder x other than its own).
std::map<std::string, std::string> included_folders(const fs::path& src,
                                                    const std::string& folder) {
  std::map<std::string, std::string> first_use;  // folder to "file:line"
  for (const auto& entry : fs::recursive_directory_iterator(src / folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream file(entry.path());
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
      const std::size_t hash = line.find_first_not_of(" \t");
      if (hash == std::string::npos || line[hash] != '#') continue;
      const std::size_t quote = line.find("include \"", hash);
      if (quote == std::string::npos) continue;
      const std::size_t start = quote + 9;
      const std::size_t slash = line.find('/', start);
      if (slash == std::string::npos) continue;
      const std::string used = line.substr(start, slash - start);
      if (used == folder || !fs::is_directory(src / used)) continue;
      first_use.emplace(used,
                        fs::relative(entry.path(), src).string() + ":" + std::to_string(number));
    }
  }
  return first_use;
}

// The zelk_<folder> libraries after DEPS in the folder's zelk_folder_library call.
std::set<std::string> declared_folders(const fs::path& cmake_file) {
  std::ifstream file(cmake_file);
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const std::size_t call = all.find("zelk_folder_library(");
  if (call == std::string::npos) return {};
  const std::size_t end = all.find(')', call);
  std::istringstream words(all.substr(call, end - call));
  std::set<std::string> out;
  std::string word;
  bool after_deps = false;
  while (words >> word) {
    if (word == "DEPS")
      after_deps = true;
    else if (after_deps && word.starts_with("zelk_"))
      out.insert(word.substr(5));
  }
  return out;
}

TEST(Floors, TheMapIsReadWithItsRowsAndOrder) {
  std::istringstream text(
      "## Bird's-eye view\n- Floor 9, not the map: `elsewhere/`\n## Floors\n\n"
      "- Floor 1, the kit: `a/` `b/`\n- Floor 2, the rest, in rows:\n  - 2.1: `c/` `d/`\n"
      "    `e/`\n  - 2.2: `f/`\n- Floor 3, the top: `g/`\n\nWhere `x/` is named in prose.\n"
      "## Folders\n`h/`\n");
  const FloorMap map = read_floor_map(text);
  ASSERT_EQ(map.size(), 7u);
  EXPECT_FALSE(map.contains("elsewhere"));
  EXPECT_FALSE(map.contains("x"));
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  for (const Case& c : {Case{"b", "a", true}, Case{"a", "b", false}, Case{"c", "a", true},
                        Case{"a", "c", false}, Case{"c", "e", false}, Case{"e", "c", false},
                        Case{"f", "e", true}, Case{"e", "f", false}, Case{"g", "f", true}}) {
    EXPECT_EQ(may_include(map.at(c.from), map.at(c.to)), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(Floors, EveryFolderKeepsToTheMapAndNamesWhatItIncludes) {
  const fs::path root = ZELK_SOURCE_ROOT;
  std::ifstream architecture(root / "ARCHITECTURE.md");
  ASSERT_TRUE(architecture) << "cannot read ARCHITECTURE.md";
  const FloorMap map = read_floor_map(architecture);
  const fs::path src = root / "src";

  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  for (const auto& [folder, place] : map) {
    EXPECT_TRUE(folders.contains(folder)) << "the floors name a folder src/ lacks: " << folder;
  }
  for (const std::string& folder : folders) {
    const auto place = map.find(folder);
    if (place == map.end()) {
      ADD_FAILURE() << "src/" << folder << " has no place on the floors";
      continue;
    }
    const auto used = included_folders(src, folder);
    for (const auto& [other, where] : used) {
      const auto other_place = map.find(other);
      if (other_place == map.end()) continue;  // reported as unplaced above
      EXPECT_TRUE(may_include(place->second, other_place->second))
          << where << ": " << folder << " includes " << other << ", which is not below it";
    }
    const std::set<std::string> declared = declared_folders(src / folder / "CMakeLists.txt");
    for (const auto& [other, where] : used) {
      EXPECT_TRUE(declared.contains(other))
          << "src/" << folder << "/CMakeLists.txt does not name zelk_" << other << " (" << where
          << ")";
    }
    for (const std::string& other : declared) {
      EXPECT_TRUE(used.contains(other)) << "src/" << folder << "/CMakeLists.txt names zelk_"
                                        << other << ", whose headers it never includes";
    }
  }
}

}  // namespace
}  // namespace zelk::host
