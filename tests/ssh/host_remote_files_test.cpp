// The remote file and command commands end to end: the built zelk-host against a real sshd
// (SFTP through internal-sftp, SCP through the remote scp), the remote side a temporary folder
// on this machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ssh/host_ssh_fixture.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "text/base64.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// 64 GiB, made sparse: more than any test machine can hold in memory.
constexpr std::uintmax_t kHugeFileBytes = std::uintmax_t{1} << 36;

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

unsigned permissions_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class HostRemoteFilesTest : public HostSshTest {
 protected:
  void SetUp() override {
    HostSshTest::SetUp();
    remote_ = folder_.path() / "remote";
    fs::create_directories(remote_);
  }

  // A session opened with ssh_connect: its id within `base` arguments.
  Json session_args(HostProcess& host) {
    const Json connected = expect_ok(host, "ssh_connect", key_args(keys_.user_key));
    return {{"session_id", connected["session_id"]}};
  }

  std::string remote(const std::string& name) const { return (remote_ / name).string(); }

  static Json with(Json args, const Json& more) {
    for (const auto& [key, value] : more.items()) args[key] = value;
    return args;
  }

  fs::path remote_;
};

TEST_F(HostRemoteFilesTest, WriteThenReadAnswersTextSizeAndTime) {
  auto host = start_host();
  const Json session = session_args(*host);
  const std::string path = remote("note.txt");
  EXPECT_TRUE(expect_ok(*host, "ssh_write_file",
                        with(session, {{"path", path}, {"content", "héllo\nworld"}}))
                  .is_null());
  EXPECT_EQ(read_file_bytes(path), "héllo\nworld");
  for (const char* cmd : {"ssh_read_file", "ssh_read_file_detailed"}) {
    const Json read = expect_ok(*host, cmd, with(session, {{"path", path}}));
    EXPECT_EQ(read["content"], "héllo\nworld") << cmd;
    EXPECT_EQ(read["path"], path);
    EXPECT_EQ(read["size"], 12);
    EXPECT_EQ(read["truncated"], false);
    const auto mtime = std::chrono::duration_cast<std::chrono::seconds>(
        fs::last_write_time(path).time_since_epoch() -
        (fs::file_time_type::clock::now().time_since_epoch() -
         std::chrono::system_clock::now().time_since_epoch()));
    EXPECT_NEAR(read["mtime"].get<double>(), static_cast<double>(mtime.count()), 2.0);
  }

  // Without content the file is emptied.
  EXPECT_TRUE(expect_ok(*host, "ssh_write_file", with(session, {{"path", path}})).is_null());
  EXPECT_EQ(fs::file_size(path), 0u);

  write_bytes(remote("bad.txt"),
              "a\xff\xfe"
              "b");
  EXPECT_EQ(
      expect_ok(*host, "ssh_read_file", with(session, {{"path", remote("bad.txt")}}))["content"],
      "a\xEF\xBF\xBD\xEF\xBF\xBD"
      "b");

  // Exactly the maximum reads whole and counts as cut; one byte less does not.
  write_bytes(remote("max.txt"), std::string(2097152, 'm'));
  write_bytes(remote("under.txt"), std::string(2097151, 'u'));
  const Json max = expect_ok(*host, "ssh_read_file", with(session, {{"path", remote("max.txt")}}));
  EXPECT_EQ(max["truncated"], true);
  EXPECT_EQ(max["content"].get<std::string>().size(), 2097152u);
  EXPECT_EQ(max["size"], 2097152);
  const Json under =
      expect_ok(*host, "ssh_read_file", with(session, {{"path", remote("under.txt")}}));
  EXPECT_EQ(under["truncated"], false);
  EXPECT_EQ(under["content"].get<std::string>().size(), 2097151u);

  // A huge (sparse) file answers only the first 2 MiB and its real size: reading stops at
  // the maximum instead of bringing the whole file into memory.
  write_bytes(remote("big.txt"), "head");
  fs::resize_file(remote_ / "big.txt", kHugeFileBytes);
  const Json big = expect_ok(*host, "ssh_read_file", with(session, {{"path", remote("big.txt")}}));
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["content"].get<std::string>().size(), 2097152u);
  EXPECT_TRUE(big["content"].get<std::string>().starts_with("head"));
  EXPECT_EQ(big["size"], kHugeFileBytes);
}

TEST_F(HostRemoteFilesTest, StatAndListing) {
  auto host = start_host();
  const Json session = session_args(*host);
  write_bytes(remote("b"), "bee");
  write_bytes(remote("A"), "a");
  fs::create_directory(remote_ / "z");
  fs::create_symlink(remote_ / "b", remote_ / "link");

  const Json file = expect_ok(*host, "ssh_stat", with(session, {{"path", remote("b")}}));
  EXPECT_EQ(file["path"], remote("b"));
  EXPECT_EQ(file["is_dir"], false);
  EXPECT_EQ(file["size"], 3);
  EXPECT_EQ(file["mode"].get<unsigned>() & 0170000u, 0100000u);
  EXPECT_TRUE(file["modified"].is_number());
  EXPECT_EQ(file["is_symlink"], false);
  const Json folder = expect_ok(*host, "ssh_stat", with(session, {{"path", remote("z")}}));
  EXPECT_EQ(folder["is_dir"], true);
  EXPECT_EQ(folder["mode"].get<unsigned>() & 0170000u, 0040000u);
  // A link reports its target.
  const Json link = expect_ok(*host, "ssh_stat", with(session, {{"path", remote("link")}}));
  EXPECT_EQ(link["is_symlink"], false);
  EXPECT_EQ(link["size"], 3);

  for (const std::string& asked : {remote_.string(), remote_.string() + "/"}) {
    const Json rows = expect_ok(*host, "ssh_list_dir", with(session, {{"path", asked}}));
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    const char* names[] = {"z", "A", "b", "link"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i]["name"], names[i]);
      EXPECT_EQ(rows[i]["path"], remote_.string() + "/" + names[i]);
    }
    EXPECT_EQ(rows[0]["is_dir"], true);
    EXPECT_EQ(rows[2]["size"], 3);
    EXPECT_TRUE(rows[2]["modified"].is_number());
    EXPECT_EQ(rows[3]["is_symlink"], true);
    EXPECT_EQ(rows[3]["is_dir"], false);
  }
  fs::create_directory(remote_ / "empty");
  EXPECT_EQ(expect_ok(*host, "ssh_list_dir", with(session, {{"path", remote("empty")}})),
            Json::array());
  // Without a path the login folder is listed, "." and ".." never among the rows.
  const Json home = expect_ok(*host, "ssh_list_dir", session);
  ASSERT_TRUE(home.is_array());
  for (const auto& row : home) {
    EXPECT_NE(row["name"], ".");
    EXPECT_NE(row["name"], "..");
    EXPECT_TRUE(row["path"].get<std::string>().starts_with("./")) << row.dump();
  }
}

TEST_F(HostRemoteFilesTest, MkdirRenameAndDelete) {
  auto host = start_host();
  const Json session = session_args(*host);
  EXPECT_TRUE(expect_ok(*host, "ssh_mkdir", with(session, {{"path", remote("made")}})).is_null());
  EXPECT_EQ(permissions_of(remote_ / "made") & 0700, 0700u);
  EXPECT_TRUE(expect_error(*host, "ssh_mkdir", with(session, {{"path", remote("made")}}))
                  .starts_with("SCP error: mkdir " + remote("made") + ": "));

  write_bytes(remote("from"), "new");
  write_bytes(remote("to"), "old");
  EXPECT_TRUE(expect_ok(*host, "ssh_rename",
                        with(session, {{"from", remote("from")}, {"to", remote("to")}}))
                  .is_null());
  EXPECT_EQ(read_file_bytes(remote_ / "to"), "new");
  EXPECT_FALSE(fs::exists(remote_ / "from"));
  // Nothing is left beside the replaced file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(remote_)) ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_TRUE(expect_error(*host, "ssh_rename",
                           with(session, {{"from", remote("missing")}, {"to", remote("to")}}))
                  .starts_with("SCP error: rename " + remote("missing") + " -> " + remote("to")));
  EXPECT_EQ(read_file_bytes(remote_ / "to"), "new");
  // A folder never replaces a file, nor a file a folder.
  for (const auto& [from, to] :
       {std::pair{remote("made"), remote("to")}, std::pair{remote("to"), remote("made")}}) {
    EXPECT_TRUE(expect_error(*host, "ssh_rename", with(session, {{"from", from}, {"to", to}}))
                    .starts_with("SCP error: rename "))
        << from << " -> " << to;
  }
  EXPECT_EQ(read_file_bytes(remote_ / "to"), "new");
  EXPECT_TRUE(fs::is_directory(remote_ / "made"));

  // A tree with a link to a folder outside it: the link goes, the outside folder stays.
  fs::create_directories(remote_ / "tree" / "deep" / "deeper");
  write_bytes(remote_ / "tree" / "deep" / "deeper" / "leaf", "x");
  write_bytes(remote_ / "tree" / "top", "y");
  fs::create_directories(remote_ / "outside");
  write_bytes(remote_ / "outside" / "keep", "k");
  fs::create_directory_symlink(remote_ / "outside", remote_ / "tree" / "out");
  for (const Json& recursive : {Json(), Json(false), Json("true")}) {
    Json args = with(session, {{"path", remote("tree")}});
    if (!recursive.is_null()) args["recursive"] = recursive;
    EXPECT_TRUE(expect_error(*host, "ssh_delete", args)
                    .starts_with("SCP error: rmdir " + remote("tree") + ": "))
        << recursive.dump();
    EXPECT_TRUE(fs::exists(remote_ / "tree" / "deep" / "deeper" / "leaf"));
  }
  EXPECT_TRUE(
      expect_ok(*host, "ssh_delete", with(session, {{"path", remote("tree")}, {"recursive", true}}))
          .is_null());
  EXPECT_FALSE(fs::exists(remote_ / "tree"));
  EXPECT_EQ(read_file_bytes(remote_ / "outside" / "keep"), "k");

  EXPECT_TRUE(expect_ok(*host, "ssh_delete", with(session, {{"path", remote("to")}})).is_null());
  EXPECT_FALSE(fs::exists(remote_ / "to"));
  EXPECT_TRUE(expect_ok(*host, "ssh_delete", with(session, {{"path", remote("made")}})).is_null());
  EXPECT_FALSE(fs::exists(remote_ / "made"));
}

TEST_F(HostRemoteFilesTest, UploadAndDownloadOverScp) {
  auto host = start_host();
  const Json session = session_args(*host);
  std::string bytes("\0\x01\xff binary\n", 11);
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
  const std::string encoded = text::base64_encode(bytes);

  const Json sent = expect_ok(
      *host, "ssh_upload",
      with(session, {{"remote_path", remote("tool")}, {"content_base64", encoded}, {"mode", 493}}));
  EXPECT_EQ(sent, Json({{"remote_path", remote("tool")},
                        {"total", bytes.size()},
                        {"transferred", bytes.size()}}));
  EXPECT_EQ(read_file_bytes(remote_ / "tool"), bytes);
  EXPECT_EQ(permissions_of(remote_ / "tool"), 0755u);

  const Json got =
      expect_ok(*host, "ssh_download", with(session, {{"remotePath", remote("tool")}}));
  EXPECT_EQ(got["content_base64"], encoded);
  EXPECT_EQ(got["mode"].get<unsigned>() & 0777u, 0755u);
  EXPECT_EQ(got["remote_path"], remote("tool"));
  EXPECT_EQ(got["size"], bytes.size());

  // A fractional mode or one given as text falls back to 0644; an empty upload makes an
  // empty file.
  for (const Json& mode : {Json(420.5), Json("755")}) {
    const std::string path = remote("plain");
    fs::remove(path);
    expect_ok(*host, "ssh_upload",
              with(session, {{"path", path}, {"contentBase64", ""}, {"mode", mode}}));
    EXPECT_EQ(permissions_of(path), 0644u) << mode.dump();
    EXPECT_EQ(fs::file_size(path), 0u);
  }

  // The remote scp gets the path as one quoted word: nothing in it runs as a command.
  const std::string odd = remote("it's $(touch \"$HOME\"x) a;file");
  expect_ok(*host, "ssh_upload", with(session, {{"path", odd}, {"content_base64", "AAE="}}));
  EXPECT_EQ(read_file_bytes(odd), std::string("\0\x01", 2));
  EXPECT_EQ(expect_ok(*host, "ssh_download", with(session, {{"path", odd}}))["content_base64"],
            "AAE=");
  EXPECT_FALSE(fs::exists(folder_.path() / "keys" / "remote-homex"));

  // A file above the cap is refused by its announced size, before it is read: one byte
  // over, and a huge (sparse) one that would not fit in memory.
  write_bytes(remote("over"), std::string(8388609, 'h'));
  EXPECT_EQ(expect_error(*host, "ssh_download", with(session, {{"path", remote("over")}})),
            "download exceeds 8 MiB cap");
  write_bytes(remote("huge"), "");
  fs::resize_file(remote_ / "huge", kHugeFileBytes);
  EXPECT_EQ(expect_error(*host, "ssh_download", with(session, {{"path", remote("huge")}})),
            "download exceeds 8 MiB cap");
  EXPECT_TRUE(expect_error(*host, "ssh_download", with(session, {{"path", remote("absent")}}))
                  .starts_with("SSH protocol error: "));
  // The session is still usable after the refusals.
  EXPECT_EQ(expect_ok(*host, "ssh_download", with(session, {{"path", remote("tool")}}))["size"],
            bytes.size());
}

TEST_F(HostRemoteFilesTest, ExecWaitsForTheCommandsOutput) {
  auto host = start_host();
  const Json session = session_args(*host);
  const std::string quick =
      expect_ok(*host, "ssh_exec", with(session, {{"command", "echo hi_$((40+2))"}}));
  EXPECT_NE(quick.find("hi_42"), std::string::npos) << quick;

  // Output that comes late is still collected: the reader waits for the shell to end.
  const std::string late =
      expect_ok(*host, "ssh_exec", with(session, {{"cmd", "sleep 0.2; echo late_$((1+1))"}}));
  EXPECT_NE(late.find("late_2"), std::string::npos) << late;

  // At most 64 KiB.
  const std::string flood = expect_ok(
      *host, "ssh_exec", with(session, {{"command", "head -c 200000 /dev/zero | tr '\\0' x"}}));
  EXPECT_LE(flood.size(), 65536u);
  EXPECT_GT(flood.size(), 60000u);

  // Invalid UTF-8 arrives replaced.
  const std::string odd =
      expect_ok(*host, "ssh_exec", with(session, {{"command", "printf 'q\\377q_%s\\n' end"}}));
  EXPECT_NE(odd.find("q\xEF\xBF\xBDq_end"), std::string::npos) << odd;
}

TEST_F(HostRemoteFilesTest, ExecOfACommandThatNeverEndsAnswersAtTheTimeOut) {
  auto host = start_host({{"ZELK_SSH_EXEC_TIMEOUT_MS", "300"}});
  const Json session = session_args(*host);
  // Far within the request's own wait, though the command would run for a minute.
  const Json answer =
      host->call("ssh_exec", with(session, {{"command", "sleep 60"}}), std::chrono::seconds(20));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_TRUE(answer["result"].is_string());
  // The terminal was closed and the session serves the next command.
  EXPECT_EQ(expect_ok(*host, "ssh_stat", with(session, {{"path", remote_.string()}}))["is_dir"],
            true);
}

TEST_F(HostRemoteFilesTest, HostModeUsesAOneShotConnection) {
  auto host = start_host();
  const Json args = key_args(keys_.user_key);
  const std::string path = remote("oneshot.txt");
  EXPECT_TRUE(expect_ok(*host, "ssh_write_file", with(args, {{"path", path}, {"content", "one"}}))
                  .is_null());
  EXPECT_EQ(expect_ok(*host, "ssh_read_file", with(args, {{"path", path}}))["content"], "one");
  EXPECT_EQ(expect_ok(*host, "ssh_stat", with(args, {{"path", path}}))["size"], 3);
  const std::string out =
      expect_ok(*host, "ssh_exec", with(args, {{"command", "echo hi_$((40+2))"}}));
  EXPECT_NE(out.find("hi_42"), std::string::npos) << out;
  expect_ok(*host, "ssh_upload", with(args, {{"path", path}, {"content_base64", "AAE="}}));
  EXPECT_EQ(expect_ok(*host, "ssh_download", with(args, {{"path", path}}))["content_base64"],
            "AAE=");
  EXPECT_EQ(expect_ok(*host, "ssh_session_list"), Json::array());
}

TEST_F(HostRemoteFilesTest, FileCommandRetriesOnceAfterALostConnection) {
  auto host = start_host();
  const Json session = session_args(*host);
  const std::string id = session["session_id"];
  write_bytes(remote("r.txt"), "again");

  server_->kill_connections();
  EXPECT_EQ(
      expect_ok(*host, "ssh_read_file", with(session, {{"path", remote("r.txt")}}))["content"],
      "again");
  Json row = expect_ok(*host, "ssh_session_list")[0];
  EXPECT_EQ(row["connected"], true) << row.dump();
  EXPECT_TRUE(row["last_error"].is_null());
  EXPECT_EQ(row["reconnect_attempts"], 0);

  // A failure that is no lost connection is answered at once and leaves the row alone.
  EXPECT_EQ(expect_error(*host, "ssh_read_file", with(session, {{"path", remote("absent")}})),
            "SCP error: open " + remote("absent") + ": [SFTP(2)] no such file");
  row = expect_ok(*host, "ssh_session_list")[0];
  EXPECT_EQ(row["connected"], true);
  EXPECT_TRUE(row["last_error"].is_null());

  // Exec and the transfers never retry: the dead connection's failure is the answer.
  for (const auto& [cmd, more] : std::vector<std::pair<std::string, Json>>{
           {"ssh_exec", {{"command", "true"}}},
           {"ssh_upload", {{"path", remote("u")}, {"content_base64", ""}}},
           {"ssh_download", {{"path", remote("r.txt")}}}}) {
    server_->kill_connections();
    const std::string error = expect_error(*host, cmd, with(session, more));
    EXPECT_FALSE(error.empty()) << cmd;
    // The next file command reconnects through its retry.
    EXPECT_EQ(expect_ok(*host, "ssh_stat", with(session, {{"path", remote("r.txt")}}))["size"], 5)
        << cmd;
  }
  EXPECT_FALSE(fs::exists(remote_ / "u"));

  // When the reconnect of the retry fails, its failure is the answer and stays on the row.
  server_->kill_connections();
  server_->stop();
  const std::string failed =
      expect_error(*host, "ssh_stat", with(session, {{"path", remote("r.txt")}}));
  EXPECT_TRUE(failed.starts_with("IO error: ") || failed.starts_with("Connection failed: "))
      << failed;
  row = expect_ok(*host, "ssh_session_list")[0];
  EXPECT_EQ(row["connected"], false);
  EXPECT_EQ(row["last_error"], failed);
  EXPECT_EQ(row["reconnect_attempts"], 1);
}

TEST_F(HostRemoteFilesTest, ArgumentsAreCheckedBeforeAnyConnection) {
  auto host = start_host();
  // A session id that is not registered: any resolution would answer "remote session not
  // found", so each of these answers comes before one.
  const Json none = {{"session_id", "nope"}};
  const std::string nine_mib = text::base64_encode(std::string(8388609, 'x'));
  struct Case {
    const char* cmd;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"ssh_stat", none, "path required"},
      {"ssh_read_file", with(none, {{"path", 5}}), "path required"},
      {"ssh_read_file_detailed", with(none, {{"path", "  "}}), "remote path cannot be empty"},
      {"ssh_write_file", with(none, {{"path", std::string("a\0b", 3)}}),
       "remote path contains NUL"},
      {"ssh_delete", none, "path required"},
      {"ssh_mkdir", with(none, {{"path", ""}}), "remote path cannot be empty"},
      {"ssh_list_dir", with(none, {{"path", std::string("\0", 1)}}), "remote path contains NUL"},
      {"ssh_rename", with(none, {{"to", "/x"}}), "from required"},
      {"ssh_rename", with(none, {{"from", "/x"}}), "to required"},
      {"ssh_exec", none, "command required"},
      {"ssh_exec", with(none, {{"command", 1}}), "command required"},
      {"ssh_upload", with(none, {{"content_base64", "AA=="}}), "remote_path required"},
      {"ssh_download", none, "remote_path required"},
      {"ssh_download", with(none, {{"remote_path", " "}}), "remote path cannot be empty"},
      {"ssh_upload", with(none, {{"path", "/x"}}), "content_base64 required"},
      {"ssh_upload", with(none, {{"path", "/x"}, {"content_base64", "A"}}),
       "base64 decode: Invalid input length: 1"},
      {"ssh_upload", with(none, {{"path", "/x"}, {"content_base64", nine_mib}}),
       "upload limited to 8 MiB per call"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expect_error(*host, c.cmd, c.args), c.error) << c.cmd;
  }
  // A blank list path goes to the server as it is; the unknown session answers.
  EXPECT_EQ(expect_error(*host, "ssh_list_dir", with(none, {{"path", "  "}})),
            "remote session not found: nope");
  EXPECT_EQ(expect_error(*host, "ssh_stat", {{"path", "/x"}}), "host or session_id required");
  EXPECT_EQ(server_->log().find("Accepted"), std::string::npos);
}

}  // namespace
}  // namespace zelk::testing
