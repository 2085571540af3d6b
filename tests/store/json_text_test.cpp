/*
 * Checks the verdicts of is_json_text against answers written by hand, against
 * zelk::json::parse_text around its nesting limit, and against nlohmann's parser on randomly
 * edited texts. The parser's verdict passes through a SAX handler that builds no document and
 * refuses a text nested deeper than kMaxNesting, so both sides judge by one depth rule. The tests
 * share no state and can run in any order.
 */
#include "store/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/text_parser.h"

namespace zelk::store {
namespace {

// All openers come first, then as many closers, so nested(3) is "[[[]]]" with an empty innermost
// array; zero levels give an empty text.
std::string nested(int levels, char open = '[', char close = ']') {
  return std::string(static_cast<std::size_t>(levels), open) +
         std::string(static_cast<std::size_t>(levels), close);
}

TEST(JsonText, AcceptsExactlyOneStrictValue) {
  struct Case {
    const char* name;
    std::string text;
    bool json;
  };
  // The NUL case passes its length, 4, because a string built from the bare literal would end
  // before the NUL and hold just the valid "[1]". In the last case the object is a level of its
  // own, so 1 + 128 makes 129.
  const Case cases[] = {
      {"object", R"({"a":[1,true,false,null,"x"],"b":{}})", true},
      {"scalar alone", "42", true},
      {"white space around", " \t\r\n{} \n", true},
      {"empty text", "", false},
      {"white space only", "  ", false},
      {"two values", "{} {}", false},
      {"trailing comma", "[1,]", false},
      {"missing colon", R"({"a" 1})", false},
      {"key not a string", "{a:1}", false},
      {"form feed is no white space", "\f{}", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"numbers", "[0,-0,1.5,-2e10,3E+2,4e-2,123456789012345678901234567890,1e400]", true},
      {"leading zero", "[01]", false},
      {"bare minus", "-", false},
      {"fraction without digits", "1.", false},
      {"exponent without digits", "1e+", false},
      {"plus sign", "+1", false},
      {"every short escape", R"(["\" \\ \/ \b \f \n \r \t"])", true},
      {"unknown escape", R"(["\x"])", false},
      {"unicode escape", R"(["\u00e9\uD83D\uDE00"])", true},
      {"short unicode escape", R"(["\u00e"])", false},
      {"lone high surrogate", R"(["\uD83D"])", false},
      {"high surrogate then text", R"(["\uD83Dx"])", false},
      {"lone low surrogate", R"(["\uDE00"])", false},
      {"raw control character", "[\"a\x01\"]", false},
      {"raw tab in a string", "[\"a\tb\"]", false},
      {"raw multibyte text", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]", true},
      {"invalid utf-8", "[\"\xff\"]", false},
      {"overlong utf-8", "[\"\xC0\xAF\"]", false},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
      {"character cut by the quote", "[\"\xC3\"]", false},
      {"unterminated string", "[\"abc", false},
      {"nul byte outside a string", std::string("[1]\0", 4), false},
      {"128 levels of arrays", nested(128), true},
      {"129 levels of arrays", nested(129), false},
      {"129 levels mixing objects", "{\"a\":" + nested(128) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_json_text(c.text), c.json);
  }
}

// What the host takes from outside it can save: the store's rule and the reader of outside
// JSON agree at the nesting limit.
TEST(JsonText, TakesEveryNestingTheOutsideReaderTakes) {
  const int limit = static_cast<int>(zelk::json::kMaxNesting);
  for (int levels : {limit - 1, limit, limit + 1}) {
    // The object takes one level itself, so its array gets one fewer and both texts have the same
    // depth.
    for (const std::string& text : {nested(levels), "{\"a\":" + nested(levels - 1) + "}"}) {
      EXPECT_EQ(is_json_text(text), zelk::json::parse_text(text).has_value()) << levels;
    }
  }
}

// Long strings are skipped a block at a time: a byte that matters must be seen at any place.
TEST(JsonText, SeesEveryByteThatMattersInALongString) {
  struct Insert {
    const char* bytes;
    bool json;
  };
  // "\\n" and "\\q" are two bytes each, a backslash and a letter, so the escape is tried at every
  // offset too. The lone quote ends the string early and leaves stray text after it.
  const Insert inserts[] = {{"\x01", false}, {"\x1f", false},    {"\xff", false},
                            {"\x80", false}, {"\xC3\xA9", true}, {"\\n", true},
                            {"\\q", false},  {"\"", false},      {"\x7f", true}};
  for (const Insert& insert : inserts) {
    // Offset 40 is included: there the bytes follow the last 'a' and touch the closing quote.
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string body(40, 'a');
      body.insert(at, insert.bytes);
      EXPECT_EQ(is_json_text("[\"" + body + "\"]"), insert.json) << body;
    }
  }
}

// The general parser's strict reading, with the same nesting limit: what "is JSON" meant
// before the store had its own checker.
class DepthLimitedSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Objects and arrays share one counter; returning false stops the parse, which then counts as a
  // refusal.
  bool start_object(std::size_t) override { return ++depth_ <= zelk::json::kMaxNesting; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= zelk::json::kMaxNesting; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A refused text leaves this above zero, so each text needs a new handler.
  std::size_t depth_ = 0;
};

bool general_parser_accepts(const std::string& text) {
  // nlohmann skips a leading byte order mark, while is_json_text refuses it, so it is ruled out
  // first.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  DepthLimitedSax sax;
  // The true asks for the whole input to be consumed, so "{} {}" fails; the false keeps comments
  // an error.
  return nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
}

// Random edits of JSON texts: every verdict must match the general parser's.
TEST(JsonText, AgreesWithTheGeneralParserOnEditedTexts) {
  const std::vector<std::string> seeds = {
      R"({"schema":"ws","workspace":{"name":"a\"b","panes":[{"id":1,"n":-0.5e3}]}})",
      R"(["\u00e9\uD83D\uDE00\n",true,false,null,{"":[]}])",
      "[\"\xC3\xA9\xF0\x9F\x98\x80 \\/\",12,0.25,1E-7]",
      nested(126) + " ",
  };
  // Several pieces are halves: "\xC3" and "\xA9" make one character only side by side, and "uD83D"
  // is an escape only after a backslash.
  const std::string pieces[] = {"\"",    "\\",      "{",    "}",    "[",    "]",    ",",
                                ":",     "0",       "-",    ".",    "e",    "+",    " ",
                                "\n",    "\t",      "\x01", "\xC3", "\xA9", "\xED", "u",
                                "uD83D", "\\uDE00", "true", "nul",  "1e",   "\xff"};
  // A fixed seed, and plain remainders instead of library distributions, repeat the same texts on
  // each run.
  std::mt19937 random(20261215);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      // The position may equal the length, where insert and replace append and erase removes
      // nothing; one further would throw.
      const std::size_t at = random() % (text.size() + 1);
      const std::string& piece = pieces[random() % std::size(pieces)];
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          text.erase(at, 1 + random() % 3);
          break;
        default:
          text.replace(at, 1, piece);
      }
    }
    const bool expected = general_parser_accepts(text);
    accepted += expected ? 1 : 0;
    ASSERT_EQ(is_json_text(text), expected) << "text: " << text;
  }
  // The edits must leave both kinds of text, or the comparison proves little.
  EXPECT_GT(accepted, 1000);
  // Together the bounds demand over 1,000 accepted and over 1,000 refused texts out of 20,000.
  EXPECT_LT(accepted, 19000);
}

}  // namespace
}  // namespace zelk::store
