// libFuzzer target for the conversation, scout digest and membership record readers and the readers
// of official-service answers (built by scripts/fuzz). No input may crash a reader; a record read
// whole must survive being written and read back unchanged, and a rendered digest must keep its
// length limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "conversation/client_ir.h"
#include "conversation/records.h"
#include "conversation/scout_digest.h"
#include "conversation/scout_digest_upkeep.h"
#include "conversation/session_memory.h"
#include "fail.h"
#include "json/text_parser.h"
#include "membership/audio_generation.h"
#include "membership/image_generation.h"
#include "membership/judge_eval.h"
#include "membership/records.h"
#include "membership/web_search_results.h"
#include "text/utf8.h"

namespace {

using nlohmann::json;
namespace conversation = zelk::conversation;
namespace membership = zelk::membership;

using zelk::fuzzing::fail;

// Reads `value`, and when that works writes the record and reads the written form back.
// A writer that also writes straight into text is named through a lambda, which picks its
// overload that answers a tree.
template <typename Read, typename Write>
void round_trip(const char* what, const json& value, Read read, Write write) {
  auto record = read(value);
  if (!record) {
    if (record.error().empty()) fail(what, "empty error text");
    return;
  }
  const json written = write(*record);
  auto again = read(written);
  if (!again) fail(what, again.error());
  if (*again != *record) fail(what, zelk::json::dump_compact(written));
}

void check_digest(const json& value) {
  auto digest = conversation::scout_digest_from_value(value);
  if (!digest) return;
  const std::string prompt = conversation::render_scout_digest_prompt(*digest, 200);
  if (zelk::text::count_chars(prompt) > 200) fail("digest prompt over its limit", prompt);
  if (!zelk::text::is_valid_utf8(prompt)) fail("digest prompt cut inside a character", prompt);
  // The digest reads its array form too, where no member is named: only an object's "sources"
  // are read again as a search's sources.
  const json sources_value = value.is_object() ? value.value("sources", json()) : json();
  if (auto sources = conversation::scout_sources_from_value(sources_value)) {
    conversation::absorb_search_into_scout_digest(*digest, *sources, "note");
    if (digest->sources.size() > conversation::kScoutSourceLimit) fail("sources", "over 24");
  }
}

void check_values(const json& value) {
  round_trip("conversation", value, conversation::conversation_from_value,
             conversation::write_conversation);
  round_trip("message", value, conversation::message_from_value, conversation::write_message);
  round_trip("session memory", value, conversation::session_memory_from_value,
             [](const auto& r) { return conversation::write_session_memory(r); });
  round_trip("plan step", value, conversation::plan_step_from_value,
             [](const auto& r) { return conversation::write_plan_step(r); });
  round_trip("peer plan slot", value, conversation::peer_plan_slot_from_value,
             [](const auto& r) { return conversation::write_peer_plan_slot(r); });
  round_trip("client ir", value, conversation::client_ir_from_value,
             [](const auto& r) { return conversation::write_client_ir(r); });
  round_trip("digest", value, conversation::scout_digest_from_value,
             [](const auto& r) { return conversation::write_scout_digest(r); });
  round_trip("candidate", value, conversation::scout_candidate_from_value,
             [](const auto& r) { return conversation::write_scout_candidate(r); });
  round_trip("source", value, conversation::scout_source_from_value,
             [](const auto& r) { return conversation::write_scout_source(r); });
  round_trip("path hint", value, conversation::scout_path_hint_from_value,
             [](const auto& r) { return conversation::write_scout_path_hint(r); });
  round_trip("user", value, membership::read_membership_user, membership::write_membership_user);
  round_trip("education", value, membership::read_education_snapshot,
             membership::write_education_snapshot);
  round_trip("scheme", value, membership::read_official_scheme, membership::write_official_scheme);
  check_digest(value);
  (void)membership::write_membership_packs(membership::read_membership_packs(value));
  (void)membership::write_cloud_prefs(membership::read_cloud_prefs(value));
}

void check_texts(std::string_view text) {
  if (auto response = membership::read_judge_response(text)) {
    (void)membership::render_judge_result(*response);
  }
  (void)membership::read_judge_arguments(text);
  (void)membership::parse_web_search_results(text);
  (void)membership::extract_generated_images(text);
  (void)membership::extract_audio_data_url(text);
  (void)membership::render_image_generation_reply(text, 2);
  (void)membership::speech_script(text);
  conversation::DuvuvEvediz digest;
  conversation::absorb_text_into_scout_digest(digest, text, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_texts(text);
  if (auto value = zelk::json::parse_text(text)) check_values(*value);
  return 0;
}
