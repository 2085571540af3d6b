#pragma once
// The byte cursor under parse_text and parse_host_request (not for use outside json/).
//
// Faults carry the position the front end expects: a fault found while consuming a
// token sits after the last consumed byte; a fault found by looking at the next byte
// sits on that byte (1-based). Every fail_* call answers false so callers can write
// `return r.fail_peeked(...)`; the first fault recorded is the one reported.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/text_parser.h"

namespace zelk::json::detail {

inline constexpr int kEnd = -1;

class StreamReader {
 public:
  StreamReader(std::string_view text, std::size_t max_depth, bool refuse_duplicate_keys = false)
      : text_(text), max_depth_(max_depth), refuse_duplicate_keys_(refuse_duplicate_keys) {}

  // Skips JSON white space and answers the next byte without consuming it, or kEnd.
  int skip_whitespace();
  void eat() { ++index_; }

  bool fail_consumed(std::string message);
  bool fail_peeked(std::string message);
  // A fault found by the record layer (missing or duplicate field, short array): the
  // closing bracket is consumed first when it is next, and the fault sits after it.
  bool fail_after_close(char close, std::string message);
  TextError take_error() { return std::move(*error_); }

  // Nesting guard around '[' and '{' (the cursor is on the bracket).
  bool enter();
  void leave() { --depth_; }

  // Reads any value into `out`; object keys given twice keep their last value unless
  // the reader refuses them.
  bool parse_value(nlohmann::json& out);
  // Checks a value's syntax without keeping it (members a record does not know).
  bool skip_value();
  // Reads a value that must be a string; anything else is an invalid-type fault
  // naming `expected`.
  bool read_string(std::string& out, std::string_view expected);
  // The invalid-type fault for the value ahead, which is consumed to describe it.
  bool fail_invalid_type(std::string_view expected);
  // Reads the rest of a string whose opening quote was consumed.
  bool parse_string(std::string& out);

  bool object_colon();
  // Between the elements of an array whose '[' was consumed: a fault is recorded.
  enum class Seq { Element, End, Fault };
  Seq next_element(bool first);
  // After the last element a fixed-length array wants: its ']' must follow.
  bool end_seq();
  // Only white space may follow the value.
  bool end_of_text();

 private:
  struct Number;
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : kEnd;
  }
  int next() { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : kEnd; }
  TextError error_at(std::size_t index, std::string message) const;

  bool parse_ident(std::string_view rest);
  bool lex_number(bool positive, bool skipping, Number* out);
  bool parse_number(bool positive, nlohmann::json& out);
  bool parse_array(nlohmann::json& out);
  bool parse_object(nlohmann::json& out);
  bool parse_escape(std::string& out);
  bool decode_hex_escape(unsigned& out);
  bool skip_string();
  bool skip_escape();
  bool skip_array();
  bool skip_object();

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  bool refuse_duplicate_keys_;
  std::optional<TextError> error_;
};

}  // namespace zelk::json::detail
