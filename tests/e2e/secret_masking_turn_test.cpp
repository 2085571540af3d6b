// Secrets as real files hold them, through the built program: the loopback model reads each
// file, and git's diff of it, or the user mentions it, and what the model is sent holds no
// secret but the known misses, no private key's body, and every look-alike as it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/secret_corpus.h"
#include "support/sse_script.h"
#include "support/tool_results.h"
#include "tool_turn_fixture.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// One file of the corpus and what the model must not, or must, see of it.
struct CorpusFile {
  std::string name;
  std::string text;
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
};

std::vector<CorpusFile> corpus_files() {
  std::vector<CorpusFile> files;
  for (const auto& form : kSecretForms) {
    CorpusFile file{"form" + std::to_string(files.size()) + ".txt", std::string(form.text), {}, {}};
    (form.masked ? file.hidden : file.shown).emplace_back(form.secret);
    files.push_back(std::move(file));
  }
  for (const auto& key : kPrivateKeys) {
    files.push_back({"key" + std::to_string(files.size()) + ".txt", std::string(key.text),
                     {std::string(key.body)}, {std::string(key.begin), std::string(key.end)}});
  }
  for (const std::string_view text : kLookAlikes) {
    files.push_back({"like" + std::to_string(files.size()) + ".txt", std::string(text), {}, {}});
  }
  return files;
}

class SecretMaskingTurnE2E : public ToolTurnE2E {
 protected:
  // One turn whose model calls `tool` once for each file, with the file's path.
  void read_all_with(const std::string& tool, const std::vector<CorpusFile>& files) {
    std::vector<ScriptedCall> calls;
    for (const auto& file : files) {
      calls.emplace_back(tool + "-" + file.name, tool, Json{{"path", file.name}});
    }
    provider_.push(calls_reply(calls));
    provider_.push(text_reply("read them"));
    EXPECT_EQ(send("read the files", "execute")["reply"], "read them");
  }

  void write_all(const std::vector<CorpusFile>& files) {
    for (const auto& file : files) std::ofstream(project_ / file.name, std::ios::binary) << file.text;
  }
};

TEST_F(SecretMaskingTurnE2E, FilesTheModelReadsReachItMasked) {
  const auto files = corpus_files();
  write_all(files);
  read_all_with("zelk_read_file", files);
  for (const auto& file : files) {
    const std::string seen = tool_result_of(provider_, "zelk_read_file-" + file.name);
    for (const auto& secret : file.hidden) EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    for (const auto& kept : file.shown) EXPECT_NE(seen.find(kept), std::string::npos) << seen;
    if (file.name.starts_with("like")) {
      EXPECT_EQ(seen, file.text);
    }
  }
}

// Files the user mentions in the message are attached to what the model is sent, masked.
TEST_F(SecretMaskingTurnE2E, FilesTheUserMentionsReachTheModelMasked) {
  const auto files = corpus_files();
  write_all(files);
  std::string message = "look at";
  for (const auto& file : files) message += " @file:" + file.name;
  provider_.push(text_reply("looked"));
  EXPECT_EQ(send(message, "ask")["reply"], "looked");
  const std::string body = provider_.requests().at(0).body;
  for (const auto& file : files) {
    for (const auto& secret : file.hidden) {
      const std::string escaped = Json(secret).dump();
      EXPECT_EQ(body.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << secret;
    }
  }
  const std::string like = Json(std::string(kLookAlikes[0])).dump();
  EXPECT_NE(body.find(like.substr(1, like.size() - 2)), std::string::npos);
}

TEST_F(SecretMaskingTurnE2E, ADiffTheModelReadsReachesItMasked) {
  const auto files = corpus_files();
  git_in(project_, {"init", "-q"});
  for (const auto& file : files) std::ofstream(project_ / file.name) << "start\n";
  git_in(project_, {"add", "."});
  git_in(project_, {"-c", "user.name=t", "-c", "user.email=t@t.test", "commit", "-qm", "start"});
  write_all(files);
  read_all_with("zelk_git_diff", files);
  for (const auto& file : files) {
    const std::string seen = tool_result_of(provider_, "zelk_git_diff-" + file.name);
    EXPECT_NE(seen.find("-start"), std::string::npos) << seen;
    for (const auto& secret : file.hidden) EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
    for (const auto& kept : file.shown) EXPECT_NE(seen.find(kept), std::string::npos) << seen;
    if (!file.name.starts_with("like")) continue;
    // Every line of a look-alike arrives as an added line, unchanged.
    std::string added;
    for (std::size_t at = 0; at < file.text.size();) {
      const std::size_t end = file.text.find('\n', at);
      added += "+" + file.text.substr(at, end - at + 1);
      at = end + 1;
    }
    EXPECT_NE(seen.find(added), std::string::npos) << seen;
  }
}

}  // namespace
}  // namespace zelk::testing
