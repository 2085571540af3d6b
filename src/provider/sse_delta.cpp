/*
 * Fills in a stream event from its JSON text through the SAX callbacks of nlohmann::json. Each
 * container begun pushes a Frame, and each key combines that frame's role with the member name
 * into the role of the value that follows; the role decides which field the value lands in, and
 * values in other places are skipped. Once the parse has succeeded, event() builds the delta from
 * those fields. A tool_calls member in the first choice's delta stops the parse early, and the
 * caller gets the outer none.
 */
#include "provider/sse_delta.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelk::provider {
namespace {

using nlohmann::json;

// Where a value sits, as far as a delta cares.
enum class Role {
  Other,
  Top,
  Usage,
  PromptTokens,
  InputTokens,
  CompletionTokens,
  OutputTokens,
  Choices,
  FirstChoice,
  FinishReason,
  Delta,
  Content,
  ReasoningContent,
  Reasoning,
  ToolCalls,
};

// A member the delta reads: absent, a string, or present as something else.
struct TextField {
  bool present = false;
  std::optional<std::string> text;
  void reset() { *this = {}; }
};

// A token count: absent, or present with its value when it is a count.
struct CountField {
  bool present = false;
  std::optional<std::uint64_t> value;
};

// One container the parser is inside, innermost last in frames_. An array gets no keys, so next
// stays Other there.
struct Frame {
  Role role;                 // of the container itself
  Role next = Role::Other;   // of the member whose key came last
  // Only a Choices frame is counted, by take_role.
  std::size_t elements = 0;  // in an array: the values begun so far
};

class DeltaReader {
 public:
  // SAX callbacks; answering false stops the parse.
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  // A token count written as -3 arrives here and is stored as present without a value, which still
  // keeps usage() from turning to the alternative name.
  bool number_integer(json::number_integer_t value) {
    const Role role = take_role();
    if (CountField* count = count_for(role)) {
      *count = {true, value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt};
    }
    return settle(role);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    const Role role = take_role();
    if (CountField* count = count_for(role)) *count = {true, value};
    return settle(role);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool string(json::string_t& value) {
    const Role role = take_role();
    if (TextField* field = text_for(role)) *field = {true, std::move(value)};
    if (CountField* count = count_for(role)) *count = {true, std::nullopt};
    return settle(role);
  }
  bool binary(json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return open(take_role(), true); }
  bool start_array(std::size_t) { return open(take_role(), false); }
  // The parser reports an end only after a start that was accepted, so there is a frame to pop.
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool key(json::string_t& name) {
    Frame& frame = frames_.back();
    // The container matters as much as the name: "content" is Content inside Delta but Other at
    // the top or in a second choice.
    frame.next = member_role(frame.role, name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool wants_tree() const { return wants_tree_; }

  // The delta as openai_event builds it from the tree.
  std::optional<StreamEvent> event() const {
    if (!top_object_) return std::nullopt;
    StreamDelta d;
    if (usage_present_ && usage_object_) d.usage = usage();
    // Usage without a choices array gives no event, while usage with an empty one gives a delta of
    // usage alone.
    if (!choices_array_) return std::nullopt;
    if (choices_ == 0) {
      if (d.usage) return d;
      return std::nullopt;
    }
    if (first_choice_object_) {
      // Passed on as read, so an empty finish_reason still makes an event, unlike empty content.
      d.finish_reason = finish_reason_.text;
      if (delta_object_) {
        d.content = non_empty(content_);
        // Presence decides, not text: a reasoning_content of null or "" hides a filled reasoning
        // member.
        d.reasoning = non_empty(reasoning_content_.present ? reasoning_content_ : reasoning_);
      }
    }
    if (!d.usage && !d.content && !d.reasoning && !d.finish_reason) return std::nullopt;
    return d;
  }

 private:
  static Role member_role(Role container, std::string_view name) {
    switch (container) {
      case Role::Top:
        if (name == "usage") return Role::Usage;
        if (name == "choices") return Role::Choices;
        return Role::Other;
      case Role::Usage:
        if (name == "prompt_tokens") return Role::PromptTokens;
        if (name == "input_tokens") return Role::InputTokens;
        if (name == "completion_tokens") return Role::CompletionTokens;
        if (name == "output_tokens") return Role::OutputTokens;
        return Role::Other;
      case Role::FirstChoice:
        if (name == "finish_reason") return Role::FinishReason;
        if (name == "delta") return Role::Delta;
        return Role::Other;
      case Role::Delta:
        if (name == "content") return Role::Content;
        if (name == "reasoning_content") return Role::ReasoningContent;
        if (name == "reasoning") return Role::Reasoning;
        if (name == "tool_calls") return Role::ToolCalls;
        return Role::Other;
      default:
        return Role::Other;
    }
  }

  static std::optional<std::string> non_empty(const TextField& field) {
    if (field.text && field.text->empty()) return std::nullopt;
    return field.text;
  }

  std::optional<TokenUsage> usage() const {
    // The alternative name counts only when the first is absent: prompt_tokens null with
    // input_tokens 5 leaves the prompt count empty.
    const CountField& prompt = prompt_tokens_.present ? prompt_tokens_ : input_tokens_;
    const CountField& completion = completion_tokens_.present ? completion_tokens_ : output_tokens_;
    if (!prompt.value && !completion.value) return std::nullopt;
    return TokenUsage{prompt.value, completion.value};
  }

  // The role of the value now beginning; a later member of the same name replaces an
  // earlier one, as in the tree.
  Role take_role() {
    // No container is open yet, so this is the outermost value of the text.
    if (frames_.empty()) return Role::Top;
    Frame& frame = frames_.back();
    if (frame.role == Role::Choices) {
      ++choices_;
      // For [a, b], a sees elements at 0 and becomes FirstChoice; b sees 1 and becomes Other,
      // though choices_ reaches 2.
      return frame.elements++ == 0 ? Role::FirstChoice : Role::Other;
    }
    if (frame.role == Role::Other) return Role::Other;
    return frame.next;
  }

  // Forgets what an earlier value in this place left.
  void begin(Role role, bool is_object) {
    switch (role) {
      case Role::Top:
        top_object_ = is_object;
        break;
      case Role::Usage:
        usage_present_ = true;
        usage_object_ = is_object;
        prompt_tokens_ = input_tokens_ = completion_tokens_ = output_tokens_ = {};
        break;
      // A repeated choices drops everything read from the earlier one: after one with
      // finish_reason "stop", a second that is [] leaves no choices and no finish reason.
      case Role::Choices:
        choices_array_ = false;
        choices_ = 0;
        first_choice_object_ = false;
        finish_reason_.reset();
        forget_delta();
        break;
      case Role::FirstChoice:
        first_choice_object_ = is_object;
        finish_reason_.reset();
        forget_delta();
        break;
      case Role::Delta:
        forget_delta();
        // Set after forget_delta, which clears this flag too.
        delta_object_ = is_object;
        break;
      default:
        break;
    }
  }

  void forget_delta() {
    delta_object_ = false;
    content_.reset();
    reasoning_content_.reset();
    reasoning_.reset();
  }

  bool open(Role role, bool is_object) {
    if (role == Role::ToolCalls) return want_tree();
    if (role == Role::Choices) {
      begin(role, is_object);
      // Has to follow begin, which sets the flag to false for Choices.
      choices_array_ = !is_object;
      frames_.push_back({is_object ? Role::Other : Role::Choices});
      return true;
    }
    begin(role, is_object);
    if (TextField* field = text_for(role)) *field = {true, std::nullopt};  // there, no text
    if (CountField* count = count_for(role)) *count = {true, std::nullopt};
    // An array where an object belongs, such as "delta": [...], is walked as Other, so nothing
    // inside it reaches a field.
    const bool keeps_role = is_object && (role == Role::Top || role == Role::Usage ||
                                          role == Role::FirstChoice || role == Role::Delta);
    frames_.push_back({keeps_role ? role : Role::Other});
    return true;
  }

  // Null, booleans and floating-point numbers mark a text or count field as present but without a
  // value, replacing what an earlier duplicate stored.
  bool scalar() {
    const Role role = take_role();
    if (TextField* field = text_for(role)) *field = {true, std::nullopt};
    if (CountField* count = count_for(role)) *count = {true, std::nullopt};
    return settle(role);
  }

  // After a scalar value: a place that wants a container now holds none.
  bool settle(Role role) {
    // Even "tool_calls": null asks for the tree.
    if (role == Role::ToolCalls) return want_tree();
    begin(role, false);
    return true;
  }

  // Answering false also makes sax_parse report failure; the flag tells this stop from broken
  // JSON.
  bool want_tree() {
    wants_tree_ = true;
    return false;
  }

  // A role has a text field, a count field or neither, so callers can try both lookups in turn.
  TextField* text_for(Role role) {
    switch (role) {
      case Role::FinishReason:
        return &finish_reason_;
      case Role::Content:
        return &content_;
      case Role::ReasoningContent:
        return &reasoning_content_;
      case Role::Reasoning:
        return &reasoning_;
      default:
        return nullptr;
    }
  }

  CountField* count_for(Role role) {
    switch (role) {
      case Role::PromptTokens:
        return &prompt_tokens_;
      case Role::InputTokens:
        return &input_tokens_;
      case Role::CompletionTokens:
        return &completion_tokens_;
      case Role::OutputTokens:
        return &output_tokens_;
      default:
        return nullptr;
    }
  }

  std::vector<Frame> frames_;
  bool wants_tree_ = false;
  bool top_object_ = false;
  bool usage_present_ = false;
  bool usage_object_ = false;
  CountField prompt_tokens_, input_tokens_, completion_tokens_, output_tokens_;
  bool choices_array_ = false;
  std::size_t choices_ = 0;
  bool first_choice_object_ = false;
  TextField finish_reason_;
  bool delta_object_ = false;
  TextField content_, reasoning_content_, reasoning_;
};

}  // namespace

std::optional<std::optional<StreamEvent>> read_openai_delta(std::string_view text) {
  DeltaReader reader;
  const bool read = json::sax_parse(text, &reader);
  // Must come before the check of read, which is false here as well. Text that breaks after
  // tool_calls also takes this way, since the parse stopped before reaching the break.
  if (reader.wants_tree()) return std::nullopt;
  // Broken JSON is a final answer: the outer optional is filled and the inner one empty.
  if (!read) return std::optional<StreamEvent>();
  return reader.event();
}

}  // namespace zelk::provider
