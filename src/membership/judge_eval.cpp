/*
 * Carries a judge call from tool arguments to the result text without sending anything itself. The
 * marker text becomes a checked JudgeRequest, and judge_request_body turns that into the JSON to
 * send. The body that comes back goes through read_judge_response, which parses it, scans the raw
 * text for repeated keys and then fills a JudgeResponse field by field. render_judge_result writes
 * that as the agent's result, while judge_eval_error_payload wraps an error text under the same
 * top key. Failures travel as strings in std::expected, and no state is kept between calls.
 */
#include "membership/judge_eval.h"

#include <set>
#include <vector>

#include "json/record_reader.h"
#include "json/text_parser.h"
#include "json/value_errors.h"
#include "text/utf8.h"

namespace zelk::membership {
namespace {

using Json = nlohmann::json;
using json::RecordReader;
using IfShort = RecordReader::IfShort;

// Finds a key given twice in one of the response's records (the response, an answer, the
// usage). A parsed value keeps only the last of two equal keys, so this looks at the text.
class DuplicateKeyScan : public nlohmann::json_sax<Json> {
 public:
  // The finished error text for the first repeated key, not the bare key; unset when no checked
  // record repeats one.
  std::optional<std::string> duplicate;

  // Returning true lets the parser go on. Plain values need no work here, since only keys and
  // nesting decide the outcome.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    frames_.push_back({kind_of_child(), false, {}, {}});
    return true;
  }
  // Checks for repeats only in the three record kinds. The keys directly under "answers" and those
  // of nested maps are free names, so a repeat there passes and the parsed value keeps the last
  // one. Returning false stops the parse at the first repeat.
  bool key(string_t& key) override {
    Frame& top = frames_.back();
    if (top.kind == Kind::response || top.kind == Kind::answer || top.kind == Kind::usage) {
      if (!top.seen.insert(key).second) {
        duplicate = json::duplicate_field(key);
        return false;
      }
    }
    // Remembered so that kind_of_child can tell which key an object opening next belongs to.
    top.key = key;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.push_back({Kind::other, true, {}, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { response, answers, answer, usage, other };
  struct Frame {
    Kind kind;
    bool array;
    std::string key;
    std::set<std::string> seen;
  };

  // Classifies an object about to open from the frame around it, so it must run before the new
  // frame is pushed. In {"answers":{"q1":{"legend":{}}}} the objects are, from the outside in,
  // response, answers, answer and other.
  Kind kind_of_child() const {
    if (frames_.empty()) return Kind::response;
    const Frame& top = frames_.back();
    if (top.array) return Kind::other;
    if (top.kind == Kind::response && top.key == "answers") return Kind::answers;
    if (top.kind == Kind::response && top.key == "usage") return Kind::usage;
    if (top.kind == Kind::answers) return Kind::answer;
    return Kind::other;
  }

  std::vector<Frame> frames_;
};

template <typename T>
json::ValueReader map_of(std::optional<std::string> (*read)(const Json&, T&),
                         std::optional<std::map<std::string, T>>& out) {
  // The returned reader holds a reference to `out`, so it must not outlive the record being
  // filled. Items gather in a local map first, and one bad value leaves `out` as it was.
  return [read, &out](const Json& v) -> std::optional<std::string> {
    if (!v.is_object()) return json::invalid_type(v, "a map");
    std::map<std::string, T> items;
    for (const auto& [key, value] : v.items()) {
      T item{};
      if (auto error = read(value, item)) return error;
      items.emplace(key, std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  };
}

// Lists "type" among the known fields so that a value of the wrong type there still fails the
// read, although write_answer leaves it out.
std::optional<std::string> read_answer(const Json& v, JudgeResponse::Answer& a) {
  RecordReader r(v, "struct Answer",
                 {"noul", "choice", "score", "confidence", "probabilities", "legend", "type"});
  r.opt_f64("noul", a.noul, IfShort::none);
  r.opt_text("choice", a.choice, IfShort::none);
  r.opt_f64("score", a.score, IfShort::none);
  r.opt_f64("confidence", a.confidence, IfShort::none);
  r.opt_custom(
      "probabilities", map_of(json::read_f64, a.probabilities), [] {}, IfShort::none);
  r.opt_custom(
      "legend", map_of(json::read_text, a.legend), [] {}, IfShort::none);
  r.opt_text("type", a.type, IfShort::none);
  return r.finish();
}

std::optional<std::string> read_usage(const Json& v, JudgeResponse::Usage& u) {
  RecordReader r(v, "struct Usage", {"input_tokens", "output_tokens"});
  r.opt_u64("input_tokens", u.input_tokens, IfShort::none);
  r.opt_u64("output_tokens", u.output_tokens, IfShort::none);
  return r.finish();
}

// Absent and empty differ here: a legend that was read as an empty map is written as {}, while one
// that was absent gets no key.
Json write_answer(const JudgeResponse::Answer& a) {
  Json out = Json::object();
  if (a.noul) out["noul"] = *a.noul;
  if (a.choice) out["choice"] = *a.choice;
  if (a.score) out["score"] = *a.score;
  if (a.confidence) out["confidence"] = *a.confidence;
  if (a.probabilities) out["probabilities"] = *a.probabilities;
  if (a.legend) out["legend"] = *a.legend;
  return out;
}

}  // namespace

std::expected<JudgeRequest, std::string> read_judge_arguments(std::string_view marker_text) {
  auto marker = json::parse_text(marker_text);
  if (!marker) return std::unexpected("judge envelope not valid JSON");
  // Stays an empty object when the marker is not an object or has no "args", so such a marker is
  // reported as a missing state rather than as bad JSON.
  Json args = Json::object();
  if (marker->is_object()) {
    if (auto it = marker->find("args"); it != marker->end()) args = *it;
  }
  // Returns a pointer into `args`, or null when the key is absent or `args` is not an object.
  const auto member = [&](std::string_view key) -> const Json* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() ? &*it : nullptr;
  };

  const Json* state = member("state");
  if (state == nullptr || !state->is_string() ||
      text::trim_whitespace(state->get_ref<const std::string&>()).empty()) {
    return std::unexpected("missing or empty 'state'");
  }
  const Json* questions = member("questions");
  if (questions == nullptr || !questions->is_object()) {
    return std::unexpected("missing or empty 'questions' object");
  }
  const Json* model = member("model");
  return JudgeRequest{state->get<std::string>(), *questions,
                      model != nullptr && model->is_string() ? model->get<std::string>()
                                                             : std::string(kJudgeDefaultModel)};
}

Json judge_request_body(const JudgeRequest& request) {
  return Json{{"model", request.model}, {"questions", request.questions}, {"state", request.state}};
}

std::expected<JudgeResponse, std::string> read_judge_response(std::string_view body) {
  auto parsed = json::parse_text(body);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  // The scan reads the original text because the parsed value has already lost the repeats. It
  // runs after the parse, so malformed text gets the parser's message, and before the fields are
  // read, so a repeated key is reported ahead of a wrong type.
  DuplicateKeyScan scan;
  Json::sax_parse(body, &scan);
  if (scan.duplicate) return std::unexpected(std::move(*scan.duplicate));

  JudgeResponse response;
  RecordReader r(*parsed, "struct JudgeResponse", {"answers", "model", "usage"});
  r.custom(
      "answers",
      [&](const Json& v) -> std::optional<std::string> {
        if (!v.is_object()) return json::invalid_type(v, "a map");
        for (const auto& [key, value] : v.items()) {
          JudgeResponse::Answer answer;
          if (auto error = read_answer(value, answer)) return error;
          response.answers.emplace(key, std::move(answer));
        }
        return std::nullopt;
      },
      [] {});
  r.opt_text("model", response.model, IfShort::none);
  r.opt_custom(
      "usage",
      [&](const Json& v) -> std::optional<std::string> {
        JudgeResponse::Usage usage;
        auto error = read_usage(v, usage);
        // Set only after the whole record has been read, so a failed read never leaves a
        // half-filled usage behind.
        if (!error) response.usage = usage;
        return error;
      },
      [] {}, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return response;
}

std::string render_judge_result(const JudgeResponse& response) {
  Json answers = Json::object();
  for (const auto& [key, answer] : response.answers) answers[key] = write_answer(answer);
  Json result{{"zelk_judge_eval",
               {{"model", response.model.value_or(std::string(kJudgeDefaultModel))},
                {"answers", std::move(answers)}}}};
  if (response.usage) {
    // A count the usage lacks is written as 0. A usage of {"input_tokens":7} therefore gives 7 and
    // 0, while a response without usage gets no key at all.
    result["usage"] = {{"input_tokens", response.usage->input_tokens.value_or(0)},
                       {"output_tokens", response.usage->output_tokens.value_or(0)}};
  }
  return json::dump_compact(result);
}

std::string judge_eval_error_payload(std::string_view error) {
  return json::dump_compact(Json{{"zelk_judge_eval", {{"error", error}}}});
}

}  // namespace zelk::membership
