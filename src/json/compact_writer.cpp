/*
 * Writes compact JSON into a string or byte vector, either from a finished value tree or piece by
 * piece through the writer class. Both ways share the same string and integer routines, so their
 * output agrees. The tree walk places its own commas, while the writer tracks open containers and
 * a pending key to decide where a comma belongs. Rare cases, such as ill-formed UTF-8 and
 * floating-point numbers, go to dump_compact. The writer does not check its call order: the caller
 * must pair each begin with its end and follow each key with one value.
 */
#include "json/compact_writer.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "text/byte_words.h"

namespace zelk::json {
namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 character at `p` (whose first byte is not ASCII), or
// 0 when the bytes there are ill-formed: an overlong form, a surrogate, past U+10FFFF, cut.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  const unsigned char lead = p[0];
  // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so these leads
  // match no branch and give 0.
  if (in(lead, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    if (left < 3 || !in(p[2], 0x80, 0xBF)) return 0;
    // Two leads narrow the second byte: E0 80 80 would be an overlong form, and ED A0 80 would be
    // the surrogate U+D800.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(p[1], low, high) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    if (left < 4 || !in(p[2], 0x80, 0xBF) || !in(p[3], 0x80, 0xBF)) return 0;
    // F0 80 80 80 would be overlong, and F4 90 80 80 would be U+110000, just past the last code
    // point.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], low, high) ? 4 : 0;
  }
  return 0;
}

// For a vector, the source must not lie inside `out`, because the resize may move its storage
// before the copy.
template <TextBuffer Buffer>
void append(Buffer& out, const char* first, const char* last) {
  if constexpr (std::same_as<Buffer, std::string>) {
    out.append(first, static_cast<std::size_t>(last - first));
  } else {
    // A vector's range insert is written for the middle; at the end a copy does.
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(last - first));
    std::memcpy(out.data() + at, first, static_cast<std::size_t>(last - first));
  }
}

template <TextBuffer Buffer>
void append(Buffer& out, std::string_view text) {
  append(out, text.data(), text.data() + text.size());
}

template <TextBuffer Buffer>
void append_escape(Buffer& out, unsigned char byte) {
  switch (byte) {
    case '\b':
      append(out, "\\b");
      return;
    case '\t':
      append(out, "\\t");
      return;
    case '\n':
      append(out, "\\n");
      return;
    case '\f':
      append(out, "\\f");
      return;
    case '\r':
      append(out, "\\r");
      return;
    case '"':
      append(out, "\\\"");
      return;
    case '\\':
      append(out, "\\\\");
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
  append(out, escaped, escaped + sizeof escaped);
}

template <TextBuffer Buffer, typename Int>
void append_integer(Buffer& out, Int value) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters each, so
  // to_chars cannot run out of room and its error code needs no check.
  char digits[24];
  append(out, digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

// Bytes that need no escape, well-formed UTF-8 included, collect in a run that is appended in one
// go at the next escape or at the end of the text.
template <TextBuffer Buffer>
void append_string(Buffer& out, std::string_view text) {
  // Taken before the opening quote, so that the fallback below can remove everything this call has
  // written.
  const std::size_t start = out.size();
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // bytes that go out as they are, not yet appended
  while (p < end) {
    // The block scan needs a full block ahead of `p`; the last few bytes of a text are looked at
    // one by one.
    if (static_cast<std::size_t>(end - p) >= text::kPlainJsonBlock) {
      // Straight to the first byte of the block that needs a look, if any.
      const std::size_t plain = text::plain_json_prefix(reinterpret_cast<const char*>(p));
      p += plain;
      if (plain == text::kPlainJsonBlock) continue;
    }
    const unsigned char byte = *p;
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(p, end);
      if (length == 0) {
        // Ill-formed text is rare (names are decoded before they get here): the tree's own
        // writer replaces it, so the bytes match whatever its rules are.
        out.resize(start);
        // The dumped string brings its own quotes, which is why the opening quote was cut off as
        // well.
        append(out, dump_compact(nlohmann::json(std::string(text))));
        return;
      }
      p += length;
    } else if (byte < 0x20 || byte == '"' || byte == '\\') {
      // The run must go out before the escape to keep the order. For a"b, the a is appended, then
      // the escaped quote, and a new run starts at b.
      append(out, reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
      append_escape(out, byte);
      run = ++p;
    } else {
      ++p;
    }
  }
  append(out, reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
  out.push_back('"');
}

// Recurses once per nesting level, so the call stack grows with the depth of the tree. get_ref
// reads containers and strings in place instead of copying them.
template <TextBuffer Buffer>
void append_compact(Buffer& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool later = false;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (later) out.push_back(',');
        later = true;
        append_string(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool later = false;
      for (const nlohmann::json& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (later) out.push_back(',');
        later = true;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::boolean:
      append(out, value.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    // Kept apart from the signed case: 18446744073709551615 read as a signed number would come out
    // as -1.
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::null:
      append(out, std::string_view("null"));
      return;
    default:
      // Floating-point numbers, binary values: rare in answers, and the tree's own writer
      // decides their exact form.
      append(out, dump_compact(value));
      return;
  }
}

std::size_t compact_size_estimate(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const auto& members = value.get_ref<const nlohmann::json::object_t&>();
      std::size_t size = 1 + members.size();  // braces and commas
      // The 3 stands for the key's two quotes and its colon. {"ab":true} is estimated at 2 + 2 + 3
      // + 24 = 31 bytes, against 11 written.
      for (const auto& [key, member] : members)
        size += key.size() + 3 + compact_size_estimate(member);
      return size;
    }
    case nlohmann::json::value_t::array: {
      const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
      // Two brackets and one comma fewer than there are elements make 1 + n.
      std::size_t size = 1 + elements.size();
      for (const nlohmann::json& element : elements) size += compact_size_estimate(element);
      return size;
    }
    case nlohmann::json::value_t::string: {
      // With an eighth more for escapes: room never touched costs a large text nothing,
      // and growing past the room would copy all of it.
      const std::size_t size = value.get_ref<const std::string&>().size();
      return size + size / 8 + 2;
    }
    case nlohmann::json::value_t::binary:
      // nlohmann writes a binary value as an object holding an array of byte numbers: up to three
      // digits and a comma for each byte, plus the fixed text around them.
      return value.get_binary().size() * 4 + 32;
    default:
      return 24;  // a number, true, false, null
  }
}

// Runs before each key, value and opening bracket. For {"a":1,"b":2}, the key b finds its object
// already marked and writes the comma; the 2 that follows only clears `after_key_`, so no comma
// lands after the colon.
template <TextBuffer Buffer>
void BasicCompactWriter<Buffer>::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside any container there is nothing to separate, so a top-level value gets no comma.
  if (later_.empty()) return;
  if (later_.back()) out_.push_back(',');
  later_.back() = true;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::begin_object() {
  // This has to come before the push: the comma belongs to the enclosing container, whose mark is
  // still at the back of `later_`.
  separate();
  out_.push_back('{');
  later_.push_back(false);
  return *this;
}

// Needs an open container, since popping an empty `later_` is undefined. The enclosing container
// was already marked when this one began, so nothing else needs updating.
template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::end_object() {
  out_.push_back('}');
  later_.pop_back();
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::begin_array() {
  separate();
  out_.push_back('[');
  later_.push_back(false);
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::end_array() {
  out_.push_back(']');
  later_.pop_back();
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_.push_back(':');
  // Set after the name is written, so the next `separate` call, the one for the member's value,
  // skips its comma.
  after_key_ = true;
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::string(std::string_view text) {
  separate();
  append_string(out_, text);
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::string_or_null(
    const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

// An empty span gives [].
template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::strings(
    std::span<const std::string> texts) {
  begin_array();
  for (const std::string& text : texts) string(text);
  return end_array();
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::boolean(bool value) {
  separate();
  append(out_, value ? std::string_view("true") : std::string_view("false"));
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::null() {
  separate();
  append(out_, std::string_view("null"));
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::signed_number(std::int64_t value) {
  separate();
  append_integer(out_, value);
  return *this;
}

template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::unsigned_number(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  return *this;
}

// The whole tree counts as one value of the open container; commas inside it come from
// append_compact and leave `later_` alone.
template <TextBuffer Buffer>
BasicCompactWriter<Buffer>& BasicCompactWriter<Buffer>::value(const nlohmann::json& value) {
  separate();
  append_compact(out_, value);
  return *this;
}

// Throws nlohmann's parse_error when the text is not exactly one complete JSON value.
nlohmann::json tree_of_compact_text(std::string_view text) {
  return nlohmann::json::parse(text);
}

// `write` must therefore produce one complete value, with its containers closed, or the parse
// throws.
nlohmann::json written_tree_of(const std::function<void(CompactWriter&)>& write) {
  std::string text;
  CompactWriter w(text);
  write(w);
  return tree_of_compact_text(text);
}

// The template bodies are here and not in the header, so another buffer type would need its own
// instantiations below as well as a place in TextBuffer.
template void append_string(std::string&, std::string_view);
template void append_string(std::vector<std::uint8_t>&, std::string_view);
template void append_compact(std::string&, const nlohmann::json&);
template void append_compact(std::vector<std::uint8_t>&, const nlohmann::json&);
template class BasicCompactWriter<std::string>;
template class BasicCompactWriter<std::vector<std::uint8_t>>;

}  // namespace zelk::json
