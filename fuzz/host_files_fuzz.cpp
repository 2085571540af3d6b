// libFuzzer target for the host's own files read back at start (built by scripts/fuzz): the
// session file as loaded, as checked and as applied, a workspace snapshot, the settings record, and
// the credential index and secrets files. The whole input is each file in turn. No file may crash
// its reader; what a reader takes must be written and read back unchanged, and a session file
// is answered with a result or an error.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/service.h"
#include "core/tables.h"
#include "core/workspace_ops.h"
#include "credentials/index_file.h"
#include "credentials/secrets_file.h"
#include "fail.h"
#include "memory_folder.h"
#include "services/host_services.h"
#include "session/apply.h"
#include "session/snapshot_file.h"
#include "session/verify.h"
#include "settings/record.h"
#include "store/store.h"
#include "workspace/snapshot.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelk::fuzzing::fail;

// Root of the scratch files, set once at start: "host" holds the session file and the store,
// "credentials" the credential files and their copies.
fs::path folder;
// One service shared by every input in the process, so whatever a check leaves in it is still
// there for the next one.
std::shared_ptr<zelk::core::CoreService> core;

// The stream closes on return, so a reader opening the path next sees the whole text; truncation
// keeps the tail of a longer earlier input out of a shorter one.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// With its default handler nlohmann's dump throws on invalid UTF-8; replacing the bad bytes keeps
// fuzzed strings from ending the run with an exception.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What start-up does with the file; the workspaces it brought in are closed again, so each
// input starts from none.
void check_session_apply(const fs::path& dir) {
  auto applied = zelk::session::apply_session_snapshot(*core, dir, json::object());
  // Indexing a missing key inserts null, which is not a boolean, so an object without "ok" fails
  // here too.
  if (applied && !(*applied)["ok"].is_boolean())
    fail("an apply without its outcome", dump(*applied));
  if (auto open = zelk::core::list_workspaces(*core)) {
    for (const auto& workspace : *open) (void)zelk::core::close_workspace(*core, workspace.handle);
  }
}

// Loading and checking come before applying, because applying brings workspaces into the shared
// service and the first two should see it without them.
void check_session_file(std::string_view text) {
  const fs::path dir = folder / "host";
  write_file(zelk::session::snapshot_path(dir), text);
  if (auto loaded = zelk::session::load_session_snapshot(*core, dir)) {
    if (!loaded->is_object()) fail("a loaded session that is no object", dump(*loaded));
    (void)dump(*loaded);
  }
  // The inner braces make an object, {"quiet": true}, not an array; the check runs once with no
  // options and once with this one.
  for (const json& options : {json::object(), json{{"quiet", true}}}) {
    auto verified = zelk::session::verify_session_snapshot(*core, dir, options);
    if (!verified) continue;
    // The object test must come first: indexing an array or a string by key would throw instead of
    // reaching fail.
    if (!verified->is_object() || !(*verified)["ok"].is_boolean())
      fail("a check without its outcome", dump(*verified));
  }
  check_session_apply(dir);
}

// Text the reader refuses ends the check. Accepted text is compared as parsed values, not as
// bytes, so the writer may lay it out differently from the input.
void check_workspace_snapshot(std::string_view text) {
  auto workspace = zelk::workspace::read_workspace_snapshot_json(text);
  if (!workspace) return;
  auto written = zelk::workspace::write_workspace_snapshot_json(*workspace);
  if (!written) fail("a read workspace that cannot be written", written.error());
  auto again = zelk::workspace::read_workspace_snapshot_json(*written);
  if (!again) fail("a written workspace that cannot be read", again.error());
  if (*again != *workspace) fail("a workspace changed by its round trip", *written);
}

void check_settings(std::string_view text) {
  auto settings = zelk::settings::read_app_settings_text(text);
  if (!settings) return;
  const std::string stored = zelk::settings::app_settings_stored_text(*settings);
  auto again = zelk::settings::read_app_settings_text(stored);
  if (!again) fail("stored settings that cannot be read", stored);
  if (*again != *settings) fail("settings changed by their round trip", stored);
}

// Templated because the index and the secrets each bring their own load and save; the loaded
// values need only be comparable.
template <typename Load, typename Save>
void check_credentials_file(const char* name, std::string_view text, Load load, Save save) {
  const fs::path path = folder / "credentials" / name;
  write_file(path, text);
  auto read = load(path);
  if (!read) return;
  // Saving under another name, such as "credential-meta.json.again", means the second load reads
  // what save wrote, not the input still lying in the first file.
  const fs::path copy = folder / "credentials" / (std::string(name) + ".again");
  if (auto saved = save(copy, *read); !saved) fail("a read file that cannot be saved", name);
  auto again = load(copy);
  if (!again || *again != *read) fail("a credential file changed by its round trip", name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = zelk::fuzz::memory_folder("zelk-fuzz-host-files");
  fs::create_directories(folder / "host");
  fs::create_directories(folder / "credentials");
  // atexit takes a plain function pointer, so the lambda captures nothing and reaches the folder
  // as a global; the error code keeps a failed removal from throwing during exit.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  setenv("ZELK_LOG", "off", 1);
  auto services = std::make_shared<zelk::services::HostServices>(folder / "host");
  zelk::store::SchemaRegistry schema;
  // Tables are registered before the schema is moved into the store; migrations then run before
  // the store is attached and the service is built on it.
  zelk::core::register_tables(schema);
  auto store = zelk::store::open_store(folder / "host", std::move(schema));
  if (!store || !zelk::store::run_migrations(**store)) std::abort();
  services->attach_store(*store);
  core = std::make_shared<zelk::core::CoreService>(services);
  return 0;
}

// The view borrows libFuzzer's buffer, which lasts only for this call. A reader that refuses the
// text ends only its own check, so the later ones still run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_session_file(text);
  check_workspace_snapshot(text);
  check_settings(text);
  check_credentials_file("credential-meta.json", text, zelk::credentials::load_index,
                         zelk::credentials::save_index);
  check_credentials_file("credentials.enc.json", text, zelk::credentials::load_secret_map,
                         zelk::credentials::save_secret_map);
  return 0;
}
