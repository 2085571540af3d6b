/*
 * Parses a plan's Markdown text into title, status, plan body and steps. parse_plan_markdown cuts
 * the text into lines and feeds them in order to a PlanReader, whose current section decides what
 * a line means. Step lines go on through read_step_line, and finish() joins the body and fills in
 * the default title. Lines that are not understood are passed over, so parsing has no failure
 * result.
 */
#include "conversation/plan_parse.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Byte length of the UTF-8 character starting at `lead`, at least 1.
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

StepStatus box_status(std::string_view box) {
  if (box == "x" || box == "X") return StepStatus::completed;
  if (box == "~") return StepStatus::in_progress;
  if (box == "-") return StepStatus::skipped;
  // A blank box and any unknown mark both count as not started.
  return StepStatus::pending;
}

// "2. Title" loses its number; a title that only looks numbered ("v2. x") keeps it.
std::string_view without_number(std::string_view title) {
  const auto dot = title.find(". ");
  // Only the first ". " is looked at: in "2. Write docs. Ship" the part before it is "2", all
  // digits, so "Write docs. Ship" remains. With dot == 0 there would be no digits, and all_of is
  // true for an empty range.
  if (dot == std::string_view::npos || dot == 0) return title;
  const auto digits = title.substr(0, dot);
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return title;
  return text::trim_whitespace(title.substr(dot + 2));
}

struct StepLine {
  StepStatus status = StepStatus::pending;
  std::string title;
  std::optional<std::string> detail;
};

// "- [C] title": C is one character; anything else is not a step line.
std::optional<StepLine> read_step_line(std::string_view line) {
  // The shortest step line, "- [ ]", has five bytes; the test also makes line[3] a valid index.
  if (!line.starts_with("- [") || line.size() < 5) return std::nullopt;
  const std::size_t box_len = char_length(static_cast<unsigned char>(line[3]));
  // The mark may take several bytes, so the bracket is looked for after its whole length. The
  // bound is tested first because a lead byte can promise more bytes than the line has.
  if (3 + box_len >= line.size() || line[3 + box_len] != ']') return std::nullopt;

  StepLine step;
  step.status = box_status(line.substr(3, box_len));
  // Skips "- [", the mark and "]". For "- [x] 2. Write docs - API" this is offset 5, the number is
  // dropped, and the split below gives the title "Write docs" and the detail "API".
  std::string_view title = without_number(text::trim_whitespace(line.substr(4 + box_len)));
  static constexpr std::array<std::string_view, 3> kSeparators = {" \u2014 ", " \u2013 ", " - "};
  // The separators are tried by rank, not by position: "a - b — c" splits at the em dash into "a -
  // b" and "c".
  for (const auto separator : kSeparators) {
    const auto at = title.find(separator);
    if (at == std::string_view::npos) continue;
    const std::string_view detail = text::trim_whitespace(title.substr(at + separator.size()));
    if (!detail.empty()) step.detail = std::string(detail);
    title = text::trim_whitespace(title.substr(0, at));
    break;
  }
  step.title = std::string(title);
  return step;
}

// Line-by-line state machine. At most one of in_plan_ and in_goal_progress_ is set; with neither,
// a line is read as title, status, heading or step. The body lines and the default title are
// views, so the parsed text and the title must stay alive until finish() has returned.
class PlanReader {
 public:
  explicit PlanReader(std::string_view default_title) : default_title_(default_title) {}

  void read(std::string_view line) {
    const std::string_view t = text::trim_whitespace(line);
    if (in_plan_) {
      read_in_plan(line, t);
    } else if (in_goal_progress_) {
      read_in_goal_progress(t);
    } else {
      read_outside(t);
    }
  }

  // Callable only on an rvalue because it moves the result out; the reader is not to be used
  // afterwards.
  ImportedPlan finish() && {
    std::string body;
    for (std::size_t i = 0; i < body_lines_.size(); ++i) {
      if (i > 0) body += '\n';
      body += body_lines_[i];
    }
    const std::string_view kept = text::trim_whitespace(body);
    // A section of blank lines leaves `body` unset, which apply_imported_plan tells apart from a
    // real text.
    if (!kept.empty()) plan_.body = std::string(kept);
    if (!title_) plan_.title = std::string(default_title_);
    return std::move(plan_);
  }

 private:
  // Inside the plan section only the section headings count: every other line is plan
  // text, so a plan that holds "# " or "- status:" lines of its own comes back whole.
  void read_in_plan(std::string_view line, std::string_view t) {
    if (t.starts_with("## Steps") || t.starts_with("## Goal Progress")) {
      in_plan_ = false;
      in_goal_progress_ = t.starts_with("## Goal Progress");
    } else if (!t.starts_with("## Plan")) {
      // Stores the untrimmed line, so indentation inside the plan text survives.
      body_lines_.emplace_back(line);
    }
  }

  // The goal progress is a message of its own, not read back: its lines are no steps, status
  // or title, whatever they look like. Only another section heading ends it.
  void read_in_goal_progress(std::string_view t) {
    if (t.starts_with("## Steps")) {
      in_goal_progress_ = false;
    } else if (t.starts_with("## Plan")) {
      in_goal_progress_ = false;
      in_plan_ = true;
    }
  }

  void read_outside(std::string_view t) {
    if (t.starts_with("<!--")) return;
    if (t.starts_with("# ")) {
      // The first title wins; later "# " lines outside the plan section are dropped.
      if (!title_) {
        title_ = true;
        plan_.title = std::string(text::trim_whitespace(t.substr(2)));
      }
      return;
    }
    if (t.starts_with("- status:")) {
      // 9 is the length of "- status:". The word is lowered here because plan_status_word compares
      // with lower-case words only. A later status line replaces an earlier one.
      plan_.status = plan_status_word(text::ascii_lower(text::trim_whitespace(t.substr(9))));
      return;
    }
    if (t.starts_with("- updated:") || t.starts_with("- source:") || t.starts_with("- goal:")) {
      return;
    }
    if (t.starts_with("## Plan")) {
      in_plan_ = true;
      return;
    }
    if (t.starts_with("## Goal Progress")) {
      in_goal_progress_ = true;
      return;
    }
    // The steps heading needs no state of its own, since step lines are accepted anywhere outside
    // the two other sections.
    if (t.starts_with("## Steps") || t.size() < 3) return;
    auto step = read_step_line(t);
    if (!step || step->title.empty()) return;
    // The number comes from the steps kept so far, so rejected lines leave no gap: the ids run
    // "imported-1", "imported-2" and so on.
    plan_.steps.push_back({"imported-" + std::to_string(plan_.steps.size() + 1),
                           std::move(step->title), step->status, std::move(step->detail)});
  }

  std::string_view default_title_;
  ImportedPlan plan_;
  bool title_ = false;
  bool in_plan_ = false;
  bool in_goal_progress_ = false;
  std::vector<std::string_view> body_lines_;
};

}  // namespace

// Exact words are tried first, then fragments, so that hand-written statuses still map to
// something. The fragment order decides mixed texts: "executing, 2 of 5 completed" is executing
// because that test comes before "complet". Anything unknown, including an empty word, is a draft.
PlanStatus plan_status_word(std::string_view word) {
  if (word == "none") return PlanStatus::none;
  if (word == "draft") return PlanStatus::draft;
  if (word == "ready") return PlanStatus::ready;
  if (word == "executing") return PlanStatus::executing;
  if (word == "completed") return PlanStatus::completed;
  if (word == "cancelled" || word == "canceled") return PlanStatus::cancelled;
  if (contains(word, "execut") || contains(word, "running") || contains(word, "progress")) {
    return PlanStatus::executing;
  }
  if (contains(word, "complet") || contains(word, "done")) return PlanStatus::completed;
  if (contains(word, "cancel")) return PlanStatus::cancelled;
  if (contains(word, "ready")) return PlanStatus::ready;
  return PlanStatus::draft;
}

ImportedPlan parse_plan_markdown(std::string_view text, std::string_view default_title) {
  PlanReader reader(default_title);
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    reader.read(line);
    // Must leave before remove_prefix: npos + 1 wraps to 0, nothing would be removed, and the loop
    // would read the last line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::move(reader).finish();
}

}  // namespace zelk::conversation
