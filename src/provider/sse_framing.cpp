#include "provider/sse_framing.h"

#include <cstring>

#include "text/utf8.h"

namespace zelk::provider {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool opens_value(std::string_view data) {
  const std::size_t first = data.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (data[first] == '{' || data[first] == '[');
}

// The length of what comes before a data line's data: blanks, "data:" and one space, within
// the line's first 16 bytes. A long unfinished line is judged in one cheap look, and the same
// way whatever part of it has arrived once it is past a limit (limits are never below 16).
std::size_t data_field_length(std::string_view line) {
  const std::string_view head = line.substr(0, 16);
  const std::string_view rest = text::trim_whitespace_start(head);
  if (!rest.starts_with("data:")) return 0;
  return head.size() - rest.size() + (rest.substr(5).starts_with(' ') ? 6 : 5);
}

bool longer_than(std::string_view line, std::size_t limit) {
  return line.size() > limit && line.size() - data_field_length(line) > limit;
}

// The first `c` in `bytes` from `from` to `to`, else `to`.
std::size_t find_byte(std::string_view bytes, char c, std::size_t from, std::size_t to) {
  const void* found = std::memchr(bytes.data() + from, c, to - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) : to;
}

// "32 MiB", or the bytes when the limit is no whole number of MiB.
std::string limit_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Checked on each whole line and on the unfinished one, so a line that never ends fails too.
std::string line_too_long(std::size_t limit) {
  return "a line of the event stream exceeds " + limit_text(limit);
}

}  // namespace

void SseFramer::ValueShape::scan(std::string_view bytes) {
  // Where the next quote is, once looked up: a tool call's text is one long string with
  // many escapes, and each escape must not search for its end again.
  std::size_t quote = 0;
  bool quote_known = false;
  for (std::size_t i = 0; i < bytes.size() && state != Other; ++i) {
    const char c = bytes[i];
    switch (state) {
      case Blank:
        if (is_blank(c)) break;
        state = c == '{' || c == '[' ? Open : Other;
        depth = 1;
        break;
      case Closed:
        if (!is_blank(c)) state = Other;
        break;
      case Open:
        if (in_string) {
          if (escaped) {
            escaped = false;
            break;
          }
          if (!quote_known || quote < i) {
            quote = find_byte(bytes, '"', i, bytes.size());
            quote_known = true;
          }
          i = find_byte(bytes, '\\', i, quote);
          if (i == bytes.size()) return;  // the string goes on in the next line
          if (i == quote) {
            in_string = false;
          } else {
            escaped = true;
          }
        } else if (c == '"') {
          in_string = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          state = Closed;
        }
        break;
      case Other:
        break;
    }
  }
}

std::expected<void, std::string> SseFramer::feed(std::string_view piece,
                                                 std::vector<std::string>& events) {
  if (!failed_.empty()) return std::unexpected(failed_);
  if (after_cr_ && !piece.empty()) {
    if (piece.front() == '\n') piece.remove_prefix(1);
    after_cr_ = false;
  }
  pending_.append(piece);
  if (at_start_) {
    // The mark may arrive split over pieces as small as one byte.
    if (pending_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(pending_)) return {};
    if (pending_.starts_with(kByteOrderMark)) pending_.erase(0, kByteOrderMark.size());
    at_start_ = false;
  }
  std::size_t start = 0;
  // The next LF, once looked up, so that lines ending in CR alone do not search for it again.
  std::size_t lf = 0;
  bool lf_known = false;
  for (;;) {
    if (!lf_known || lf < searched_) {
      lf = find_byte(pending_, '\n', searched_, pending_.size());
      lf_known = true;
    }
    const std::size_t end = find_byte(pending_, '\r', searched_, lf);
    if (end == pending_.size()) break;
    if (!take_line(std::string_view(pending_).substr(start, end - start), events)) {
      return std::unexpected(failed_);
    }
    start = end + 1;
    if (pending_[end] == '\r') {
      if (start == pending_.size()) {
        after_cr_ = true;  // its LF, if any, comes with the next piece
      } else if (pending_[start] == '\n') {
        ++start;
      }
    }
    searched_ = start;
  }
  pending_.erase(0, start);
  searched_ = pending_.size();
  if (longer_than(pending_, limits_.line_bytes)) {
    return fail(line_too_long(limits_.line_bytes));
  }
  return {};
}

void SseFramer::finish(std::vector<std::string>& events) {
  pending_.clear();
  searched_ = 0;
  if (failed_.empty()) end_event(events);
}

bool SseFramer::take_line(std::string_view line, std::vector<std::string>& events) {
  if (longer_than(line, limits_.line_bytes)) {
    fail(line_too_long(limits_.line_bytes));
    return false;
  }
  if (line.empty()) {
    end_event(events);
    return true;
  }
  // Blanks before the field name are forgiven: a data line with white space around it is
  // still a data line.
  line = text::trim_whitespace_start(line);
  if (!line.starts_with("data:")) return true;  // a comment, another field or a stray line
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  // A server without empty lines between its events: a new value begins a new event.
  if (has_data_ && shape_.state != ValueShape::Open && opens_value(line)) end_event(events);
  const std::size_t joined = has_data_ ? 1 : 0;
  if (data_.size() + joined + line.size() > limits_.event_bytes) {
    fail("the data of one event exceeds " + limit_text(limits_.event_bytes));
    return false;
  }
  const std::size_t from = data_.size();
  if (has_data_) data_.push_back('\n');
  data_.append(line);
  has_data_ = true;
  shape_.scan(std::string_view(data_).substr(from));
  if (shape_.state == ValueShape::Closed) end_event(events);
  return true;
}

void SseFramer::end_event(std::vector<std::string>& events) {
  if (!has_data_) return;
  if (text::is_valid_utf8(data_)) {
    events.push_back(std::move(data_));
  } else {
    events.push_back(text::decode_utf8_lossy(data_));
  }
  data_.clear();
  has_data_ = false;
  shape_ = {};
}

std::unexpected<std::string> SseFramer::fail(std::string text) {
  failed_ = std::move(text);
  data_.clear();
  data_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
  return std::unexpected(failed_);
}

}  // namespace zelk::provider
