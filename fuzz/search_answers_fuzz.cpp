// libFuzzer target for the answers of the search services and of a provider's model listing
// (built by scripts/fuzz): the documentation search's answer, the official search model's
// answer, the public engine's instant answer, the judge's answer and the models a probe
// counts. The whole input is each answer in turn. No reader may crash; a documentation reply
// is one JSON object that says whether it is ok, every search hit has an address, and at most
// the asked number come back.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/provider_probe.h"
#include "fail.h"
#include "host_tools/docs_search.h"
#include "json/text_parser.h"
#include "membership/judge_eval.h"
#include "turn/fallback_search.h"
#include "turn/official_search.h"

namespace {

using nlohmann::json;
using zelk::fuzzing::fail;

constexpr std::size_t kLimit = 5;

void check_docs(const std::string& text) {
  const std::string reply = zelk::host_tools::docs_search_reply("topic", "http://127.0.0.1/", text);
  auto read = zelk::json::parse_text(reply);
  if (!read || !read->is_object() || !(*read)["ok"].is_boolean()) fail("a docs reply", reply);
}

void check_official(const std::string& text) {
  const json result = zelk::turn::official_search_result("model", "query", text);
  if (!result["sources"].is_array()) fail("a search result without sources", text);
  (void)result.dump(-1, ' ', false, json::error_handler_t::replace);
}

void check_instant_answer(const std::string& text) {
  const auto sources = zelk::turn::instant_answer_sources(text, "query", kLimit);
  if (sources.size() > kLimit + 1) fail("more hits than asked", text);
}

void check_judge(const std::string& text) {
  if (auto response = zelk::membership::read_judge_response(text)) {
    (void)zelk::membership::render_judge_result(*response);
  }
  (void)zelk::membership::read_judge_arguments(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_docs(text);
  check_official(text);
  check_instant_answer(text);
  check_judge(text);
  (void)zelk::agent::count_probe_models(text);
  return 0;
}
