#pragma once
// The framing of a model's event stream into its events, from the body's pieces as they
// arrive, by the rules servers and proxies may use: a line ends at CRLF, LF or CR, the data
// lines of one event join with LF, an empty line ends the event, and one byte-order mark at
// the start of the stream is dropped.
//
// Some servers leave out the empty line between events. So that their text still streams as
// its lines arrive, and their "[DONE]" ends the reply while they hold the connection open, an
// event also ends with the data line that closes a JSON object or array ("[DONE]" reads as
// one), and a data line that opens one ends the data before it when that is no open object
// or array. The lines of one value split over several data lines still join until it closes.
//
// Time is linear in the body: the search for a line end resumes where the last piece ended.
// Memory is bounded: one line (after its field name), and the data of one event, hold at most
// 32 MiB each. The largest event a model sends whole is a tool call with the text of a file
// it writes, a few MiB; past the limit the server is not sending events we can use (a line
// that never ends, data that never closes), and holding more would only grow the host
// without end.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::provider {

struct SseLimits {
  std::size_t line_bytes = 32 * 1024 * 1024;
  std::size_t event_bytes = 32 * 1024 * 1024;
};

class SseFramer {
 public:
  explicit SseFramer(SseLimits limits = {}) : limits_(limits) {}

  // Appends to `events` the data of every event that `piece` completes, in order, decoded
  // as UTF-8 with invalid sequences replaced (a character split between pieces is kept).
  // Past a limit: the error text ("the data of one event exceeds 32 MiB"), with the events
  // completed before it appended; the framer then takes nothing more.
  std::expected<void, std::string> feed(std::string_view piece, std::vector<std::string>& events);
  // The end of the body: an event whose lines all arrived without the empty line after them
  // is still handed over; a last line without its line end is dropped.
  void finish(std::vector<std::string>& events);

 private:
  // How far the event's data reads as one JSON object or array, scanned once as it comes.
  struct ValueShape {
    enum State { Blank, Open, Closed, Other };
    State state = Blank;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    void scan(std::string_view bytes);
  };

  bool take_line(std::string_view line, std::vector<std::string>& events);
  void end_event(std::vector<std::string>& events);
  std::unexpected<std::string> fail(std::string text);

  SseLimits limits_;
  std::string pending_;       // bytes after the last line end
  std::size_t searched_ = 0;  // bytes of `pending_` known to hold no line end
  std::string data_;          // the data lines of the event being read, joined
  ValueShape shape_;          // of `data_`
  bool has_data_ = false;
  bool at_start_ = true;   // the byte-order mark may still come
  bool after_cr_ = false;  // a LF next belongs to the CR that ended the last line
  std::string failed_;     // the error once a limit was passed
};

}  // namespace zelk::provider
