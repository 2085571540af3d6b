// The credential store at start-up through the built program: it opens in the data folder,
// falls back to the private temporary folder, and stops the host when neither can hold it.
// A recognisable secret never shows in the host's output or in any file in clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "credentials/store.h"
#include "runtime/files.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;
using credentials::CredentialKind;

constexpr std::string_view kCredentialCanary = "zelk-LEAK-CANARY-7f3a9c1e5b";

using CredentialStoreE2E = HostRestartTest;

fs::path credentials_dir() {
  return host_data_dir() / "credentials";
}
fs::path private_dir() {
  return runtime::private_temp_dir().value();
}

// The credential folders hosts made for themselves in the private folder.
std::vector<fs::path> fallback_folders() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(private_dir())) {
    if (entry.path().filename().native().starts_with("zelk-host-creds-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Every operation of the store once, the failing ones too. Answers every text the store
// gave back, for the leak check.
std::vector<std::string> drive_every_operation(credentials::CredentialStore& store) {
  std::vector<std::string> texts;
  auto note = [&](const auto& result) {
    if (!result) texts.push_back(result.error().to_string());
  };
  auto ref = store.put_credential("canary", CredentialKind::api_key, "label", kCredentialCanary);
  note(ref);
  if (ref) texts.push_back(ref->masked);
  note(store.put_credential("bad/id", CredentialKind::api_key, "label", kCredentialCanary));
  note(store.put_credential(" ", CredentialKind::generic, "label", kCredentialCanary));
  auto secret = store.get_credential_secret("canary");
  EXPECT_EQ(secret.value_or(""), kCredentialCanary);
  note(store.get_credential_secret("missing"));
  note(store.put_credential("other", CredentialKind::generic, "label", kCredentialCanary));
  note(store.delete_credential("other"));
  note(store.get_credential_secret("other"));
  note(store.delete_credential("missing"));
  for (const auto& r : store.list_credential_refs()) texts.push_back(r.id + r.label + r.masked);
  return texts;
}

TEST_F(CredentialStoreE2E, SecretsSurviveRestartsAndShowNowhereInClear) {
  std::vector<std::string> output;
  auto run_host = [&] {
    start();
    ok("settings_get");
    ok("ui_layout_get");
    stop();
    const auto lines = host().protocol_lines();
    output.insert(output.end(), lines.begin(), lines.end());
    const auto logs = host().log_lines();
    output.insert(output.end(), logs.begin(), logs.end());
    return logs;
  };

  run_host();
  ASSERT_TRUE(fs::exists(credentials_dir() / "credential.key"));
  std::vector<std::string> texts;
  {
    auto store = credentials::open_file_credential_backend(credentials_dir());
    ASSERT_TRUE(store) << store.error().to_string();
    texts = drive_every_operation(**store);
  }
  for (const auto& text : texts) EXPECT_EQ(text.find(kCredentialCanary), std::string::npos) << text;

  for (const auto& line : run_host()) {
    EXPECT_EQ(line.find("credential store open failed"), std::string::npos) << line;
  }
  {
    auto store = credentials::open_file_credential_backend(credentials_dir());
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get_credential_secret("canary").value_or(""), kCredentialCanary);
  }

  // A broken index: the host warns and opens its store in a fallback folder of its own, which
  // goes with it.
  std::ofstream(credentials_dir() / "credential-meta.json", std::ios::trunc) << "{\"canary\":";
  bool warned = false;
  for (const auto& line : run_host()) {
    warned = warned ||
             line.find("credential store open failed e=serialization error: ") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  EXPECT_TRUE(fallback_folders().empty());

  for (const auto& line : output)
    EXPECT_EQ(line.find(kCredentialCanary), std::string::npos) << line;
  for (const fs::path& root : {host_data_dir(), private_dir()}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_file_bytes(entry.path()).find(kCredentialCanary), std::string::npos)
          << entry.path();
    }
  }
}

TEST_F(CredentialStoreE2E, WithNeitherFolderUsableTheHostStopsBeforeReady) {
  fs::create_directories(host_data_dir());
  std::ofstream(credentials_dir()) << "a file where the folder belongs";
  const fs::path not_a_folder = host_data_dir() / "private-fallback";
  std::ofstream(not_a_folder) << "and here too";

  HostOptions options = host_options();
  options.env.emplace_back("XDG_RUNTIME_DIR", not_a_folder.string());
  options.wait_ready = false;
  HostProcess host(options);
  EXPECT_EQ(host.wait_exit(), 1);
  EXPECT_TRUE(logged(host, "credential store open failed e=io error: "));
  EXPECT_TRUE(logged(host, "temp credential store: io error: "));
  EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace zelk::testing
