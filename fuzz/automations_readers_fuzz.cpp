// libFuzzer target for the readers of automation files, schedules, the daemon's files and
// proposed-action cards (built by scripts/fuzz). A schedule read back from its canonical text
// is the same schedule and fires after the instant asked; an automation file's schedule is read
// the same way; a daemon file or card read whole is written and read back unchanged; and a
// refused file or card names the place of the fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "automations/definitions.h"
#include "automations/schedule.h"
#include "fail.h"

namespace {

namespace fs = std::filesystem;
namespace automations = zelk::automations;

fs::path folder;

using zelk::fuzzing::fail;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The readers of JSON text name the place of a fault: "... at line L column C".
void check_refusal(const char* what, const std::string& error) {
  if (error.find(" at line ") == std::string::npos || error.find(" column ") == std::string::npos) {
    fail(what, error);
  }
}

void check_schedule(std::string_view text, std::uint64_t offset) {
  const auto schedule = automations::parse_automation_schedule(text);
  if (!schedule) return;
  const std::string canonical = automations::format_automation_schedule(*schedule);
  // The canonical text counts intervals in whole minutes at the finest. An interval past the
  // year 9999 never fires; read back it may come out as the largest interval instead.
  auto shown = *schedule;
  auto* every = std::get_if<automations::EverySchedule>(&shown);
  if (every) every->seconds -= every->seconds % 60;
  if (!every || every->seconds <= 400'000'000'000) {
    const auto again = automations::parse_automation_schedule(canonical);
    if (!again || *again != shown) fail("schedule does not read back", canonical);
    if (automations::format_automation_schedule(*again) != canonical) fail("canonical", canonical);
  }

  // Any instant from 1970 to about 2100, anchored or not.
  const automations::Instant after{std::chrono::seconds(offset % 4102444800ull)};
  for (const auto anchor : {std::optional<automations::Instant>(), std::optional(after)}) {
    const auto fire = automations::next_automation_fire(*schedule, after, anchor);
    if (fire && *fire <= after) fail("fire not after the instant", canonical);
  }
}

void check_definition(std::string_view text) {
  const auto definition = automations::parse_automation_file(text, folder / "Nightly Run.md");
  if (!definition) return;
  if (definition->slug != "nightly-run" || definition->name.empty()) fail("slug", definition->name);
  if (definition->parsed_schedule != automations::parse_automation_schedule(definition->schedule)) {
    fail("definition schedule", definition->schedule);
  }
  if (automations::is_automation_runnable(*definition) &&
      (!definition->enabled || definition->prompt.empty())) {
    fail("runnable without prompt", definition->prompt);
  }
}

void check_daemon_files(std::string_view text) {
  const fs::path file = folder / "input.json";
  write_file(file, text);
  const fs::path copy = folder / "copy.json";

  auto fire_state = automations::read_fire_state(text);
  if (!fire_state) {
    check_refusal("fire state", fire_state.error());
  } else {
    if (!automations::write_fire_state(copy, *fire_state)) fail("write fire state", text);
    if (automations::load_fire_state(copy) != *fire_state) fail("fire state round trip", text);
  }
  if (auto registry = automations::read_registry(file)) {
    if (!automations::write_registry(copy, *registry)) fail("write registry", text);
    if (automations::read_registry(copy) != registry) fail("registry round trip", text);
  }
  if (auto heartbeat = automations::read_heartbeat(file)) {
    if (!automations::write_heartbeat(copy, *heartbeat)) fail("write heartbeat", text);
    if (automations::read_heartbeat(copy) != heartbeat) fail("heartbeat round trip", text);
  }
}

void check_card(std::string_view text) {
  auto card = automations::parse_card_json(text);
  if (!card) {
    check_refusal("card", card.error());
    return;
  }
  const std::string written = automations::card_to_pretty_json(*card);
  auto again = automations::parse_card_json(written);
  if (!again) fail("written card refused", again.error());
  if (*again != *card) fail("card round trip", written);
  auto from_value = automations::card_from_json_value(automations::card_to_json_value(*card));
  if (!from_value) fail("card value refused", from_value.error());
  if (*from_value != *card) fail("card value round trip", written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/tmp/zelk-fuzz-automations-XXXXXX";
  if (mkdtemp(made) == nullptr) std::abort();
  folder = made;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  // A zone with daylight saving, so wall times that do not exist or exist twice occur.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) offset = offset * 131 + data[size - 1 - i];

  check_schedule(text, offset);
  check_definition(text);
  check_daemon_files(text);
  check_card(text);
  return 0;
}
