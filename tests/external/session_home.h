#pragma once
// Session stores written under the test's own HOME, with chosen modification times.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::testing {

inline std::filesystem::path test_home() {
  return std::filesystem::path(std::getenv("HOME"));
}

// Writes `text` at `relative` under HOME (folders made first) and dates it `unix_secs`.
inline std::filesystem::path write_home_file(const std::string& relative, std::string_view text,
                                             std::int64_t unix_secs = 1'700'000'000) {
  const auto path = test_home() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  std::filesystem::last_write_time(path, when);
  return path;
}

// A session file of `head`, a hole of zero bytes up to 64 GiB and then `tail`: sparse, so it
// takes no room, yet any read of the whole file would never end.
inline std::filesystem::path write_huge_home_file(const std::string& relative,
                                                  std::string_view head, std::string_view tail,
                                                  std::int64_t unix_secs = 1'700'000'000) {
  const auto path = write_home_file(relative, head, unix_secs);
  const int fd = ::open(path.c_str(), O_WRONLY);
  const auto far = static_cast<off_t>(std::int64_t{64} << 30);
  const bool written =
      fd >= 0 && ::pwrite(fd, tail.data(), tail.size(), far) == static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  std::filesystem::last_write_time(path, when);
  return path;
}

// What a secret kept outside the stores says, as a session line every store's reader would
// take something from: none of it may show in a listing.
inline constexpr std::string_view kSecretWords[] = {"TOP SECRET", "/secret/place", "leak"};

// A home whose stores hold links of every sort around a secret kept in ~/notes. `inside`: the
// session files that stay in their store however their links lead, each of the message
// "inside"; `outside`: paths, linked or not, that lead out of every store.
struct PlantedLinks {
  std::vector<std::filesystem::path> inside;
  std::vector<std::filesystem::path> outside;
};
inline PlantedLinks plant_links_around_a_secret() {
  namespace fs = std::filesystem;
  const auto home = test_home();
  const auto secret = write_home_file(
      "notes/secret.jsonl",
      R"({"type":"session_meta","aiTitle":"TOP SECRET","role":"user","content":"TOP SECRET",)"
      R"("cwd":"/secret/place","payload":{"session_id":"leak","cwd":"/secret/place",)"
      R"("message":"TOP SECRET"}})"
      "\n");
  const auto real =
      write_home_file(".codex/sessions/2025/real.jsonl", R"({"payload":{"message":"inside"}})"
                                                         "\n");
  const auto codex = home / ".codex/sessions";
  fs::create_symlink(real, codex / "alias.jsonl");
  fs::create_directory_symlink(codex / "2025", codex / "latest");
  fs::create_symlink(secret, codex / "x.jsonl");
  fs::create_directory_symlink(secret.parent_path(), codex / "out");
  const auto claude = home / ".claude/projects";
  fs::create_directories(claude / "-work");
  fs::create_symlink(secret, claude / "-work/x.jsonl");
  fs::create_directory_symlink(secret.parent_path(), claude / "-out");
  const auto cursor = home / ".cursor/projects/p/agent-transcripts";
  fs::create_directories(cursor);
  fs::create_symlink(secret, cursor / "x.jsonl");
  fs::create_directories(home / ".morvek/tasks");
  fs::create_symlink(secret, home / ".morvek/tasks/leak.json");
  return {{real, codex / "alias.jsonl", codex / "latest/real.jsonl"},
          {secret, codex / "x.jsonl", codex / "out/secret.jsonl", claude / "-work/x.jsonl",
           claude / "-out/secret.jsonl", cursor / "x.jsonl", home / ".morvek/tasks/leak.json",
           codex / "../../notes/secret.jsonl", "/etc/passwd"}};
}

// A Codex session of 31 messages, the last one "THE NEWEST LINE", and the transcript of at
// most 1000 characters that a read gives: its last 1000 characters behind "…", cut inside a
// run of three-byte characters.
struct LongSession {
  std::filesystem::path path;
  std::string last_1000_chars;
};
inline LongSession write_long_session() {
  const auto run = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\u65E5";
    return out;
  };
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += R"({"payload":{"message":")" + run(50) + "\"}}\n";
  lines += R"({"payload":{"message":"THE NEWEST LINE"}})"
           "\n";
  // 15 + 1 characters for the newest line, 19 whole older ones of 51, and 15 of the next.
  std::string tail = "\u2026" + run(15);
  for (int i = 0; i < 19; ++i) tail += "\n" + run(50);
  tail += "\nTHE NEWEST LINE";
  return {write_home_file(".codex/sessions/long.jsonl", lines), tail};
}

}  // namespace zelk::testing
