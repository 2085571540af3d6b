/*
 * Gathers bytes in one string and cuts lines off its front by moving an index, erasing them only
 * on a later append or once nothing is left. Call take_rest after next_line has answered nothing,
 * since it also returns whole lines still waiting, line feeds included.
 */
#include "text/line_buffer.h"

#include <algorithm>

namespace zelk::text {

void LineBuffer::append(std::string_view bytes) {
  // Lines already handed out leave once they are half the buffer, so removing them stays
  // linear too.
  if (start_ > 0 && start_ >= pending_.size() / 2) {
    pending_.erase(0, start_);
    // This cannot wrap, because scanned_ is never behind start_.
    scanned_ -= start_;
    start_ = 0;
  }
  pending_.append(bytes);
}

std::optional<std::string> LineBuffer::next_line() {
  const std::size_t from = std::max(scanned_, start_);
  const std::size_t end = pending_.find('\n', from);
  searched_ += (end == std::string::npos ? pending_.size() : end + 1) - from;
  if (end == std::string::npos) {
    scanned_ = pending_.size();
    return std::nullopt;
  }
  std::string line = pending_.substr(start_, end - start_);
  start_ = end + 1;
  scanned_ = start_;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = scanned_ = 0;
  }
  return line;
}

std::string LineBuffer::take_rest() {
  std::string rest = pending_.substr(start_);
  pending_.clear();
  start_ = scanned_ = 0;
  return rest;
}

}  // namespace zelk::text
