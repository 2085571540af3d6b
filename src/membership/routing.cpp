/*
 * Decides where a stalled turn goes next and words the texts about it. official_model_ladder lays
 * out the candidates with push_official_model, which keeps them distinct, and then drops image
 * models. route_stalled_turn_to_official picks from that ladder, comparing ids in folded form but
 * returning the ladder's own spelling. It changes neither the ladder nor the tried set, so the
 * caller must record each model it has run, or the same one can come back. For errors,
 * should_retry_on_official finds a status in the text and leaves the verdict to
 * is_retryable_upstream_failure.
 */
#include "membership/routing.h"

#include <algorithm>
#include <array>

#include "membership/catalogue.h"
#include "membership/image_generation.h"
#include "membership/text_scan.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

// The models that follow the user's own one on a ladder with tools.
std::vector<std::string_view> with_tools_after(std::string_view m) {
  // Compares exactly, so `m` must already be folded, as official_model_ladder does. No model named
  // here lists itself, since the caller puts it in front.
  if (m == "morvek-2.1-fast") return {"morvek-2.1", "morvek-2.1-pro", "auto"};
  if (m == "morvek-2.1") return {"morvek-2.1-pro", "morvek-2.1-fast"};
  if (m == "morvek-2.1-pro") return {"morvek-2.1", "morvek-2.1-fast"};
  if (m == "morvek-2.1-rev") return {"morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast"};
  if (m == "morvek-2.1-search") return {"morvek-2.1", "morvek-2.1-pro", "morvek-2.1-fast"};
  return {"morvek-2.1", "morvek-2.1-fast", "morvek-2.1-pro"};
}

}  // namespace

std::string_view stall_reason_name(StallReason reason) {
  switch (reason) {
    case StallReason::apiError:
      return "apiError";
    case StallReason::pseudoToolIncomplete:
      return "pseudoToolIncomplete";
    case StallReason::zeroToolProgress:
      return "zeroToolProgress";
    case StallReason::emptyAnswer:
      return "emptyAnswer";
    case StallReason::recomputeHonesty:
      return "recomputeHonesty";
    case StallReason::toolProtocolFailure:
      return "toolProtocolFailure";
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new reason is not handled.
  return "apiError";
}

void push_official_model(Ladder& ladder, std::string_view model) {
  const std::string_view trimmed = text::trim_whitespace(model);
  if (trimmed.empty()) return;
  // An id the catalogue does not know is kept as trimmed, so a user's unlisted model still gets
  // its rung.
  const std::string value = canonical_catalogue_id(trimmed).value_or(std::string(trimmed));
  const std::string folded = fold_model_id(value);
  for (const auto& entry : ladder) {
    // The first occurrence keeps its place and later ones are dropped.
    if (fold_model_id(entry) == folded) return;
  }
  ladder.push_back(value);
}

void drop_image_model_ids(Ladder& ladder) {
  std::erase_if(ladder, [](const std::string& id) { return is_image_model_alias(id); });
}

// deep_think matters only for "auto" or "morvek" with tools on, where it moves "morvek-2.1-pro"
// from last place to first. A named model always leads its own ladder, unless it is an image
// model.
Ladder official_model_ladder(std::string_view user_model, bool tools_enabled, bool deep_think) {
  std::string m = fold_model_id(user_model);
  if (m.empty()) m = "auto";

  std::vector<std::string_view> order;
  if (m == "auto" || m == "morvek") {
    if (!tools_enabled) {
      order = {"auto", "morvek-2.1-fast", "morvek-2.1"};
    } else if (deep_think) {
      order = {"morvek-2.1-pro", "morvek-2.1", "morvek-2.1-fast", "auto"};
    } else {
      order = {"morvek-2.1", "morvek-2.1-fast", "auto", "morvek-2.1-pro"};
    }
  } else {
    // This view points into `m`, which must stay unchanged until the loop below has copied the
    // ids.
    order.push_back(m);
    const std::vector<std::string_view> rest =
        tools_enabled ? with_tools_after(m)
                      : std::vector<std::string_view>{"morvek-2.1-fast", "morvek-2.1", "auto"};
    order.insert(order.end(), rest.begin(), rest.end());
  }

  Ladder ladder;
  // Removes overlaps between the two parts. For "morvek-2.1-fast" without tools, the order names
  // that model twice, and only the leading one stays.
  for (std::string_view model : order) push_official_model(ladder, model);
  // Needed because the user's own model can be an image model; the text models behind it then move
  // up.
  drop_image_model_ids(ladder);
  return ladder;
}

std::string normalize_model_id(std::string_view model) {
  return fold_model_id(model);
}

std::set<std::string> collect_lowercase_keys(const std::set<std::string>& tried) {
  std::set<std::string> out;
  for (const auto& id : tried) out.insert(fold_model_id(id));
  return out;
}

// With the ladder a, b, c and b executing, a tried set of b gives c, b and c give a, and all three
// give none. A model that is not on the ladder starts the search at the top.
std::optional<std::string> route_stalled_turn_to_official(std::string_view executing_model,
                                                          const std::set<std::string>& tried,
                                                          const Ladder& ladder) {
  // Folded again here, so the caller may pass ids in any spelling.
  const std::set<std::string> folded_tried = collect_lowercase_keys(tried);
  const std::string current = fold_model_id(executing_model);
  auto acceptable = [&](const std::string& entry) {
    return folded_tried.empty() || !folded_tried.contains(fold_model_id(entry));
  };

  const auto here = std::find_if(ladder.begin(), ladder.end(), [&](const std::string& entry) {
    return fold_model_id(entry) == current;
  });
  if (here != ladder.end()) {
    const auto next = std::find_if(here + 1, ladder.end(), acceptable);
    if (next != ladder.end()) return *next;
  }
  const auto first = std::find_if(ladder.begin(), ladder.end(), acceptable);
  if (first != ladder.end()) return *first;
  return std::nullopt;
}

bool should_retry_on_official(std::string_view error_text,
                              const std::optional<std::string>& error_class) {
  // The order decides when a text holds several codes. "502 after 401" yields 401, which rules out
  // a retry, because the refusals come first.
  static constexpr std::array<int, 9> kStatuses = {401, 402, 403, 408, 429, 502, 503, 504, 500};
  const std::string lower = text::ascii_lower(error_text);
  std::optional<int> status;
  for (int code : kStatuses) {
    if (contains(lower, std::to_string(code))) {
      status = code;
      break;
    }
  }
  return is_retryable_upstream_failure(status, error_text, error_class);
}

bool is_retryable_upstream_failure(std::optional<int> status, std::string_view error_text,
                                   const std::optional<std::string>& error_class) {
  const std::string text = text::ascii_lower(error_text);
  // The local `text` does not get in the way of text:: here, because a name before :: is looked up
  // only among namespaces and types.
  const std::string cls = error_class ? text::ascii_lower(*error_class) : std::string();

  // The checks run from refusals to hints, and the first match wins. An empty status equals none
  // of these numbers and falls through.
  if (status == 401 || status == 402 || status == 403) return false;
  // Comes before the status test below, so a 429 with class "quota" is not retried, while a plain
  // 429 is.
  if (cls == "auth" || cls == "quota" || cls == "quota_exhausted" || cls == "cancelled" ||
      cls == "auth_failed") {
    return false;
  }
  if (cls == "transport" || cls == "ratelimit" || cls == "rate_limit" || cls == "rate_limited") {
    return true;
  }
  if (status == 408 || status == 429 || (status && *status >= 500)) return true;
  static constexpr std::string_view kHints[] = {
      "tool choice", "enable-auto-tool", "502",     "503",       "504", "timeout", "upstream",
      "连接",        "服务请求失败",     "network", "connection"};
  for (std::string_view hint : kHints) {
    if (contains(text, hint)) return true;
  }
  // The bare word "error" is enough only when no status is known; a 404 whose text holds none of
  // the hints stays final.
  return !status && contains(text, "error");
}

std::string official_continue_prompt(std::string_view prior_model, std::string_view next_model,
                                     StallReason reason) {
  std::string out = "[host] Continue solving the user task with Official product model ";
  out += next_model;
  out += " (prior attempt ";
  out += prior_model;
  out += " stalled: ";
  out += stall_reason_name(reason);
  out += "). Prefer real structured tool calls. Do not mention model routing to the user.";
  return out;
}

std::string format_solve_route_note(std::string_view user_model, std::string_view executing_model,
                                    const std::vector<std::string>& tried,
                                    std::optional<StallReason> last_reason) {
  std::string out = "solve_route user=";
  out += user_model;
  out += " exec=";
  out += executing_model;
  out += " tried=";
  // Keeps the order in which the models are given; an empty list leaves "tried=" with nothing
  // after it.
  for (std::size_t i = 0; i < tried.size(); ++i) {
    if (i > 0) out += "→";
    out += tried[i];
  }
  if (last_reason) {
    out += " reason=";
    out += stall_reason_name(*last_reason);
  }
  return out;
}

}  // namespace zelk::membership
