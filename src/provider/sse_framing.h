#pragma once
// The framing of a model's event stream into its events, from the body's pieces as they
// arrive, by the rules servers and proxies may use: a line ends at CRLF, LF or CR, the data
// lines of one event join with LF, an empty line ends the event, and one byte-order mark at
// the start of the stream is dropped.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::provider {

class SseFramer {
 public:
  // Appends to `events` the data of every event that `piece` completes, in order, decoded
  // as UTF-8 with invalid sequences replaced (a character split between pieces is kept).
  void feed(std::string_view piece, std::vector<std::string>& events);
  // The end of the body: an event whose lines all arrived without the empty line after them
  // is still handed over; a last line without its line end is dropped.
  void finish(std::vector<std::string>& events);

 private:
  void take_line(std::string_view line, std::vector<std::string>& events);
  void end_event(std::vector<std::string>& events);

  std::string pending_;  // bytes after the last line end
  std::string data_;     // the data lines of the event being read, joined
  bool has_data_ = false;
  bool at_start_ = true;   // the byte-order mark may still come
  bool after_cr_ = false;  // a LF next belongs to the CR that ended the last line
};

}  // namespace zelk::provider
