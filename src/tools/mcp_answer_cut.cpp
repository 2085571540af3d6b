#include "tools/mcp_answer_cut.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "json/args.h"
#include "json/text_parser.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

using Json = nlohmann::json;

std::string left_out_line(std::size_t count) {
  return "\u2026 " + std::to_string(count) + " log lines left out";
}

// The answer with the newest log lines that keep it within `cap`; none when even without
// logs it passes the cap.
std::optional<std::string> with_newest_logs(Json answer, std::vector<std::string> logs,
                                            std::uint64_t cap) {
  answer["logs"] = Json::array({left_out_line(logs.size())});
  const std::size_t bare = json::dump_compact(answer).size();
  if (bare > cap) return std::nullopt;
  // Each kept line adds its compact text and a comma.
  std::uint64_t room = cap - bare;
  std::size_t first = logs.size();
  while (first > 0) {
    const std::size_t cost = json::dump_compact(Json(logs[first - 1])).size() + 1;
    if (cost > room) break;
    room -= cost;
    --first;
  }
  Json kept = first > 0 ? Json::array({left_out_line(first)}) : Json::array();
  for (std::size_t i = first; i < logs.size(); ++i) kept.push_back(std::move(logs[i]));
  answer["logs"] = std::move(kept);
  return json::dump_compact(answer);
}

// The answer without logs and its result's text cut so the whole keeps within `cap`.
std::optional<std::string> with_result_cut(Json answer, std::uint64_t cap) {
  const std::string result = json::dump_compact(answer["result"]);
  answer["logs"] = Json::array({left_out_line(answer["logs"].size())});
  answer["result"] = "";
  const std::size_t bare = json::dump_compact(answer).size();
  if (bare >= cap) return std::nullopt;
  // The cut text is escaped again inside the answer: shrink it by the share escaping added
  // until the whole fits.
  const std::uint64_t room = cap - bare;
  std::uint64_t budget = room;
  for (int tries = 0; tries < 8 && budget > 0; ++tries) {
    answer["result"] = cut_tool_output(result, budget);
    std::string text = json::dump_compact(answer);
    if (text.size() <= cap) return text;
    const std::uint64_t grown = text.size() - bare;
    budget = budget * room / grown;
    budget = budget > 0 ? budget - 1 : 0;
  }
  return std::nullopt;
}

}  // namespace

std::string cut_mcp_call_answer(std::string answer, std::uint64_t cap) {
  if (answer.size() <= cap) return answer;
  auto parsed = json::parse_text(answer);
  const Json* logs_given = parsed ? json::member(*parsed, "logs") : nullptr;
  if (!logs_given || !logs_given->is_array() || !parsed->contains("result")) {
    return cut_tool_output(std::move(answer), cap);
  }
  std::vector<std::string> logs;
  for (auto& line : (*parsed)["logs"]) {
    logs.push_back(line.is_string() ? line.get<std::string>() : json::dump_compact(line));
  }
  if (auto fitted = with_newest_logs(*parsed, std::move(logs), cap)) {
    // The result is whole here; only log lines went.
    return std::move(*fitted);
  }
  if (auto fitted = with_result_cut(std::move(*parsed), cap)) return std::move(*fitted);
  return cut_tool_output(std::move(answer), cap);
}

}  // namespace zelk::tools
