// The walk over a session store: what it lists is opened from the folder it was listed in,
// never through a link, so a name swapped for a link after the listing reaches nothing
// outside the store, while a link planted before it is judged where it leads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "external/session_files.h"
#include "session_home.h"

namespace zelk::external {
namespace {

namespace fs = std::filesystem;
using testing::test_home;
using testing::write_home_file;

// The texts read from every session file of the store, with `swap` run for each entry after
// it is listed and before it is opened.
std::vector<std::string> read_all(const SessionStore& store,
                                  const std::function<void(const StoreEntry&)>& swap) {
  std::vector<std::string> texts;
  const auto read = [&](const StoreEntry& entry) {
    swap(entry);
    if (auto head = read_session_head(entry, 10, store); head && head->text) {
      texts.push_back(*head->text);
    }
  };
  for_each_entry(store, [&](const StoreEntry& entry) {
    if (!entry.is_folder()) return read(entry);
    swap(entry);
    for_each_entry(store, entry, read);
  });
  std::ranges::sort(texts);
  return texts;
}

void swap_for_link(const fs::path& name, const fs::path& target) {
  fs::rename(name, name.string() + ".away");
  fs::create_symlink(target, name);
}

TEST(StoreWalk, ANameSwappedForALinkAfterTheListingReachesNothingOutside) {
  write_home_file("outside/secret.jsonl", "outside\n");
  write_home_file("swap/sessions/folder/s.jsonl", "inside folder\n");
  write_home_file("swap/sessions/file.jsonl", "inside file\n");
  write_home_file("swap/sessions/kept/k.jsonl", "kept\n");
  const auto store = resolve_session_store(test_home() / "swap/sessions");
  ASSERT_TRUE(store);
  const auto texts = read_all(*store, [&](const StoreEntry& entry) {
    if (entry.name == "folder") swap_for_link(entry.path, test_home() / "outside");
    if (entry.name == "file.jsonl") swap_for_link(entry.path, test_home() / "outside/secret.jsonl");
  });
  EXPECT_EQ(texts, std::vector<std::string>{"kept\n"});
}

TEST(StoreWalk, LinksAreFollowedWhileTheyStayInTheStore) {
  write_home_file("outside/secret.jsonl", "outside\n");
  write_home_file("links/sessions/real/r.jsonl", "real\n");
  const auto root = test_home() / "links/sessions";
  fs::create_directory_symlink(root / "real", root / "alias");
  fs::create_symlink(root / "real/r.jsonl", root / "same.jsonl");
  fs::create_directory_symlink(test_home() / "outside", root / "out");
  fs::create_symlink(test_home() / "outside/secret.jsonl", root / "out.jsonl");
  const auto store = resolve_session_store(root);
  ASSERT_TRUE(store);
  const auto texts = read_all(*store, [](const StoreEntry&) {});
  EXPECT_EQ(texts, (std::vector<std::string>{"real\n", "real\n", "real\n"}));
}

}  // namespace
}  // namespace zelk::external
