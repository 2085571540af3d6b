/*
 * Opens the credential store in a temporary folder and turns error results into test failures.
 * With ok() a failed call is recorded and yields a default value, so the test continues;
 * open_error() instead hands back the error text for tests that expect opening to fail.
 */
#pragma once
// A store folder of its own per test, with helpers to look at the files the store writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "credentials/store.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::credentials::testing {

template <typename T>
T ok(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    // Result<void> has no value to return, so both branches drop out for it. Other types must be
    // default constructible.
    if constexpr (!std::is_void_v<T>) return T{};
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

using zelk::testing::read_file_bytes;

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // Zero also stands for a file that cannot be examined, so a missing file fails a comparison with
  // 0600.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class CredentialFolderTest : public ::testing::Test {
 protected:
  // Only the path is formed here. A test that writes files before opening the store must create
  // the folder first.
  std::filesystem::path folder() const { return root_.path() / "creds"; }
  std::filesystem::path file(std::string_view name) const { return folder() / name; }

  std::unique_ptr<CredentialStore> open() {
    auto store = open_file_credential_backend(folder());
    if (!store) {
      ADD_FAILURE() << store.error().to_string();
      return nullptr;
    }
    return std::move(*store);
  }

  std::string open_error() {
    auto store = open_file_credential_backend(folder());
    return store ? "opened" : store.error().to_string();
  }

  zelk::testing::TempFolder root_;
};

}  // namespace zelk::credentials::testing
