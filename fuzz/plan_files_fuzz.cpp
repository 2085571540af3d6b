// libFuzzer target for plan files read back (built by scripts/fuzz): the host's own
// rendering and hand-written plans alike. The input up to its first NUL is the plan file;
// what follows is a goal progress message. The reader never fails; its steps are numbered in
// order with titles and details trimmed and not empty. What it read, rendered as the host
// renders a plan (with the goal progress beside it) and read again, is the same plan: the
// same status, steps and plan text (CRs that end one of its lines aside).
#include <cstdint>
#include <string>
#include <string_view>

#include "conversation/plan_parse.h"
#include "conversation/plan_render.h"
#include "conversation/session_memory.h"
#include "fail.h"
#include "text/utf8.h"

namespace {

namespace conv = zelk::conversation;
using zelk::fuzzing::fail;

bool trimmed(std::string_view text) {
  return zelk::text::trim_whitespace(text) == text;
}

void check_plan(const conv::ImportedPlan& plan, std::string_view text) {
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const auto& step = plan.steps[i];
    if (step.id != "imported-" + std::to_string(i + 1)) fail("a step out of number", step.id);
    if (step.title.empty() || !trimmed(step.title)) fail("a bad step title", text);
    if (step.detail && (step.detail->empty() || !trimmed(*step.detail))) fail("a bad detail", text);
    if (step.status == conv::StepStatus::cancelled) fail("a cancelled step read", text);
  }
  if (plan.body && (plan.body->empty() || !trimmed(*plan.body))) fail("a bad plan text", text);
}

// The goal progress message as a plan file can hold it: its section ends at the next
// section heading, so a message cannot hold one.
std::string without_headings(std::string_view message) {
  std::string kept;
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    const std::string_view line = message.substr(0, end);
    if (!zelk::text::trim_whitespace(line).starts_with("## ")) kept.append(line).append("\n");
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return kept;
}

// A file's lines may end in CR LF: a plan text line that ends in CRs comes back with one
// fewer each time.
std::string without_cr_before_lf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      while (out.ends_with('\r')) out.pop_back();
    }
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view goal = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  const conv::ImportedPlan plan = conv::parse_plan_markdown(text, "Default");
  check_plan(plan, text);

  conv::SessionMemory memory;
  memory.plan = plan.body;
  memory.plan_status = plan.status;
  memory.plan_steps = plan.steps;
  memory.goal_status_message = without_headings(goal);
  const std::string rendered = conv::render_plan_file(memory);
  const conv::ImportedPlan again = conv::parse_plan_markdown(rendered, "Default");
  if (again.status != plan.status) fail("the status changed on a round trip", rendered);
  if (again.steps != plan.steps) fail("the steps changed on a round trip", rendered);
  if (again.body.has_value() != plan.body.has_value() ||
      (plan.body && without_cr_before_lf(*again.body) != without_cr_before_lf(*plan.body))) {
    fail("the plan text changed on a round trip", rendered);
  }
  return 0;
}
