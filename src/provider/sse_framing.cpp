#include "provider/sse_framing.h"

#include "text/utf8.h"

namespace zelk::provider {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void SseFramer::feed(std::string_view piece, std::vector<std::string>& events) {
  if (after_cr_ && !piece.empty()) {
    if (piece.front() == '\n') piece.remove_prefix(1);
    after_cr_ = false;
  }
  pending_.append(piece);
  if (at_start_) {
    // The mark may arrive split over pieces as small as one byte.
    if (pending_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(pending_)) return;
    if (pending_.starts_with(kByteOrderMark)) pending_.erase(0, kByteOrderMark.size());
    at_start_ = false;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos;) {
    take_line(std::string_view(pending_).substr(start, end - start), events);
    start = end + 1;
    if (pending_[end] == '\r') {
      if (start == pending_.size()) {
        after_cr_ = true;  // its LF, if any, comes with the next piece
      } else if (pending_[start] == '\n') {
        ++start;
      }
    }
  }
  pending_.erase(0, start);
}

void SseFramer::finish(std::vector<std::string>& events) {
  pending_.clear();
  end_event(events);
}

void SseFramer::take_line(std::string_view line, std::vector<std::string>& events) {
  if (line.empty()) {
    end_event(events);
    return;
  }
  // Blanks before the field name are forgiven, as the line reader always did.
  line = text::trim_whitespace_start(line);
  if (!line.starts_with("data:")) return;  // a comment, another field or a stray line
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (has_data_) data_.push_back('\n');
  data_.append(line);
  has_data_ = true;
}

void SseFramer::end_event(std::vector<std::string>& events) {
  if (!has_data_) return;
  events.push_back(text::decode_utf8_lossy(data_));
  data_.clear();
  has_data_ = false;
}

}  // namespace zelk::provider
