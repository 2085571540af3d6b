// libFuzzer target for the readers of the runs file, workflow packs, acceptance outcomes and
// stored task bodies (built by scripts/fuzz). A text a reader accepts must come back unchanged
// from its writer; a runs file or pack it refuses must name the line and column of the fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fail.h"
#include "json/text_parser.h"
#include "orchestration/job_records.h"
#include "orchestration/packs.h"
#include "orchestration/run_record.h"
#include "store/json_text.h"
#include "tasks/task_record.h"

namespace {

using nlohmann::json;
namespace orchestration = zelk::orchestration;

using zelk::fuzzing::fail;

// "<message> at line L column C", L within the text.
void check_place(const char* what, const std::string& error, std::string_view text) {
  const std::size_t at = error.rfind(" at line ");
  if (at == std::string::npos || at == 0) fail(what, "refusal without its place: " + error);
  unsigned long line = 0;
  unsigned long column = 0;
  if (std::sscanf(error.c_str() + at, " at line %lu column %lu", &line, &column) != 2) {
    fail(what, "refusal without its place: " + error);
  }
  const auto lines = static_cast<unsigned long>(std::ranges::count(text, '\n')) + 1;
  if (line < 1 || line > lines) fail(what, "place outside the text: " + error);
}

void check_runs_file(std::string_view text) {
  auto runs = orchestration::parse_runs_file(text);
  if (!runs) return check_place("runs file", runs.error(), text);
  std::vector<const orchestration::OrchRun*> list;
  for (const auto& run : *runs) list.push_back(&run);
  const std::string written = orchestration::runs_file_text(list);
  auto again = orchestration::parse_runs_file(written);
  if (!again) fail("runs file written unreadable", again.error());
  list.clear();
  for (const auto& run : *again) list.push_back(&run);
  if (orchestration::runs_file_text(list) != written) fail("runs file changed", written);
}

void check_pack(std::string_view text) {
  auto pack = orchestration::parse_workflow_pack(text);
  if (!pack) return check_place("pack", pack.error(), text);
  const json written = orchestration::write_orch_template(*pack);
  auto again = orchestration::parse_workflow_pack(zelk::json::dump_compact(written));
  if (!again) fail("pack written unreadable", again.error());
  if (orchestration::write_orch_template(*again) != written) fail("pack changed", written.dump());
}

void check_verify_outcome(const json& value) {
  auto outcome = orchestration::verify_outcome_from_value(value);
  if (!outcome) {
    if (outcome.error().empty()) fail("verify outcome", "empty error text");
    return;
  }
  const json written = orchestration::write_verify_outcome(*outcome);
  auto again = orchestration::verify_outcome_from_value(written);
  if (!again) fail("verify outcome written unreadable", again.error());
  if (orchestration::write_verify_outcome(*again) != written) {
    fail("verify outcome changed", written.dump());
  }
}

// The task store's row body: read as the store reads it, written as the store writes it.
void check_task_body(std::string_view text) {
  auto task = zelk::tasks::read_agent_task(zelk::store::read_json_body(text));
  if (!task) return;
  auto body = zelk::store::write_json_body(zelk::tasks::write_agent_task(*task));
  if (!body) fail("task body unwritable", text);
  auto again = zelk::tasks::read_agent_task(zelk::store::read_json_body(*body));
  if (!again) fail("task body written unreadable", *body);
  if (*again != *task) fail("task changed", *body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_runs_file(text);
  check_pack(text);
  check_task_body(text);
  if (auto value = zelk::json::parse_text(text)) check_verify_outcome(*value);
  return 0;
}
