// The credential store with ten 64 KiB secrets on disk: a small put, a get, a replacement of
// one large secret, and opening the store as start-up does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "credentials/store.h"
#include "support/temp_folder.h"

namespace {

using namespace zelk;

// Each benchmark fills its own folder through a first store, which closes when the constructor
// ends, then opens a second one on the same files. Only BM_OpenStore opens inside the timed loop;
// filling is never timed. A failed store call aborts the process, so no figure comes from failed
// work.
constexpr int kSecrets = 10;
constexpr std::size_t kSecretBytes = 64 * 1024;

// Printable, so that it is valid text, and different per secret.
std::string large_secret(int n) {
  std::string secret(kSecretBytes, ' ');
  for (std::size_t i = 0; i < secret.size(); ++i) {
    // Stays within '!' to 'z'. For n = 3, i = 0 gives '$' and i = 13 gives (91 + 3) % 90 = 4, so
    // '%'. Values of n that differ by a multiple of 90 give equal text.
    secret[i] = static_cast<char>('!' + (i * 7 + static_cast<std::size_t>(n)) % 90);
  }
  return secret;
}

std::string secret_id(int n) {
  return "large-" + std::to_string(n);
}

class FilledStore {
 public:
  FilledStore() {
    auto store = open();
    for (int n = 0; n < kSecrets; ++n) {
      if (!store->put_credential(secret_id(n), credentials::CredentialKind::generic, "label",
                                 large_secret(n))) {
        std::abort();
      }
    }
  }
  std::unique_ptr<credentials::CredentialStore> open() const {
    auto store = credentials::open_file_credential_backend(folder_.path() / "credentials");
    if (!store) std::abort();
    // The unique_ptr can't be copied, so it is moved out of the result and the caller owns the
    // store.
    return std::move(*store);
  }

 private:
  testing::TempFolder folder_;
};

void BM_PutSmall(benchmark::State& state) {
  FilledStore filled;
  auto store = filled.open();
  for (auto _ : state) {
    auto ref = store->put_credential("small", credentials::CredentialKind::api_key, "label",
                                     "sk-small-0123456789");
    if (!ref) std::abort();
  }
}
BENCHMARK(BM_PutSmall)->Unit(benchmark::kMillisecond);

void BM_ReplaceLarge(benchmark::State& state) {
  FilledStore filled;
  auto store = filled.open();
  const std::string secret = large_secret(99);
  for (auto _ : state) {
    // The constructor already stored this id, so even the first iteration replaces.
    auto ref =
        store->put_credential(secret_id(3), credentials::CredentialKind::generic, "label", secret);
    if (!ref) std::abort();
  }
}
BENCHMARK(BM_ReplaceLarge)->Unit(benchmark::kMillisecond);

void BM_GetLarge(benchmark::State& state) {
  FilledStore filled;
  auto store = filled.open();
  for (auto _ : state) {
    auto secret = store->get_credential_secret(secret_id(5));
    if (!secret) std::abort();
    benchmark::DoNotOptimize(secret->data());
  }
}
BENCHMARK(BM_GetLarge)->Unit(benchmark::kMillisecond);

void BM_OpenStore(benchmark::State& state) {
  FilledStore filled;
  for (auto _ : state) {
    // The store is destroyed within the iteration, so closing it is timed too.
    auto store = filled.open();
    benchmark::DoNotOptimize(store.get());
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
