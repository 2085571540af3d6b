#pragma once
// Bytes that arrive in pieces (a child's output read chunk by chunk), handed out as whole
// lines. Every byte is searched for a line feed once, so a line costs time in proportion to
// its length however many pieces it came in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

class LineBuffer {
 public:
  void append(std::string_view bytes);
  // The next whole line without its line feed, or nothing until one has arrived.
  std::optional<std::string> next_line();
  // The bytes after the last line feed, taken out: the last line of a stream that ended
  // without one.
  std::string take_rest();
  bool empty() const { return start_ == pending_.size(); }
  // How many bytes were appended and not yet handed out as lines.
  std::size_t size() const { return pending_.size() - start_; }
  // How many bytes were searched for a line feed so far: tests hold the search to linear.
  std::size_t searched() const { return searched_; }

 private:
  std::string pending_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // [start_, scanned_) holds no line feed
  std::size_t searched_ = 0;
};

}  // namespace zelk::text
