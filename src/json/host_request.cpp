/*
 * Reads one request line straight into a HostRequest, without first building a tree of the whole
 * line. The first byte after white space selects the object or the array form, and both fill the
 * same fields. A fault is kept in the reader while false is passed up the calls, and the entry
 * point turns it into the error text.
 */
#include "json/host_request.h"

#include "json/stream_reader.h"
#include "json/value_errors.h"

namespace zelk::json {
namespace {

constexpr std::string_view kExpecting = "struct HostRequest";
constexpr std::string_view kExpectingElements = "struct HostRequest with 3 elements";
constexpr std::string_view kString = "a string";

using detail::kEnd;
using detail::StreamReader;

// Members may come in any order; unknown ones are checked for syntax and dropped.
bool read_object_form(StreamReader& r, HostRequest& out) {
  // Faults return without the matching `leave`, since the reader is given up after the first one.
  if (!r.enter()) return false;
  r.eat();
  bool have_id = false;
  bool have_cmd = false;
  bool have_args = false;
  for (bool first = true;; first = false) {
    int c = r.skip_whitespace();
    if (c == '}') break;
    if (c == kEnd) return r.fail_peeked("EOF while parsing an object");
    if (!first) {
      if (c != ',') return r.fail_peeked("expected `,` or `}`");
      r.eat();
      c = r.skip_whitespace();
      // Without this test, {"id":"a",} would be reported as having a key that is not a string.
      if (c == '}') return r.fail_peeked("trailing comma");
      if (c == kEnd) return r.fail_peeked("EOF while parsing a value");
    }
    if (c != '"') return r.fail_peeked("key must be a string");
    r.eat();
    std::string key;
    if (!r.parse_string(key)) return false;

    // Stays null for an unknown member, which may therefore repeat; otherwise it points to the
    // member's flag and also selects the read below.
    bool* seen = nullptr;
    if (key == "id") seen = &have_id;
    if (key == "cmd") seen = &have_cmd;
    if (key == "args") seen = &have_args;
    if (seen != nullptr && *seen) return r.fail_after_close('}', duplicate_field(key));
    if (!r.object_colon()) return false;
    bool ok = false;
    if (seen == &have_id) {
      ok = r.read_string(out.id, kString);
    } else if (seen == &have_cmd) {
      ok = r.read_string(out.cmd, kString);
    } else if (seen == &have_args) {
      ok = r.parse_value(out.args);
    } else {
      ok = r.skip_value();
    }
    if (!ok) return false;
    if (seen != nullptr) *seen = true;
  }
  r.leave();
  // The closing brace has only been peeked at so far; it is eaten once both required members are
  // known to be there. A missing `args` is no fault and stays null.
  if (!have_id) return r.fail_after_close('}', missing_field("id"));
  if (!have_cmd) return r.fail_after_close('}', missing_field("cmd"));
  r.eat();
  return true;
}

// [id, cmd] or [id, cmd, args].
bool read_array_form(StreamReader& r, HostRequest& out) {
  if (!r.enter()) return false;
  r.eat();
  std::string* const texts[] = {&out.id, &out.cmd};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto next = r.next_element(i == 0);
    if (next == StreamReader::Seq::Fault) return false;
    // ["a"] ends at i = 1, so the fault reports a length of 1.
    if (next == StreamReader::Seq::End)
      return r.fail_after_close(']', invalid_length(i, kExpectingElements));
    if (!r.read_string(*texts[i], kString)) return false;
  }
  // The third element is optional: if the array ends here, `args` stays null.
  const auto next = r.next_element(false);
  if (next == StreamReader::Seq::Fault) return false;
  if (next == StreamReader::Seq::Element && !r.parse_value(out.args)) return false;
  r.leave();
  return r.end_seq();
}

bool read_request(StreamReader& r, HostRequest& out) {
  switch (r.skip_whitespace()) {
    case kEnd:
      return r.fail_peeked("EOF while parsing a value");
    case '{':
      return read_object_form(r, out);
    case '[':
      return read_array_form(r, out);
    default:
      return r.fail_invalid_type(kExpecting);
  }
}

}  // namespace

std::expected<HostRequest, std::string> parse_host_request(std::string_view line) {
  StreamReader reader(line, kMaxNesting);
  HostRequest request;
  // The end of the text is checked only after a successful read, so the first fault is the one
  // reported.
  if (!read_request(reader, request) || !reader.end_of_text()) {
    return std::unexpected(reader.take_error().to_string());
  }
  return request;
}

}  // namespace zelk::json
