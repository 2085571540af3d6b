#include "json/compact_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/text_parser.h"

namespace zelk::json {
namespace {

using nlohmann::json;

// The string as written into either kind of buffer, after what the buffer held before.
std::string written(std::string_view text) {
  std::string out = "prefix";
  append_string(out, text);
  std::vector<std::uint8_t> bytes = {'p'};
  append_string(bytes, text);
  const std::string from_bytes(bytes.begin() + 1, bytes.end());
  return out.substr(6) == from_bytes ? from_bytes : "the buffers differ: " + from_bytes;
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    out += ' ';
  }
  return out;
}

// Every string of up to two bytes: each byte value alone and each pair, which covers every
// escape, every lead byte with every second byte, and every cut character.
TEST(CompactWriterStrings, EveryShortStringIsWrittenAsTheTreeWritesIt) {
  for (int a = -1; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string text;
      if (a >= 0) text += static_cast<char>(a);
      text += static_cast<char>(b);
      ASSERT_EQ(written(text), dump_compact(json(text))) << hex(text);
    }
  }
}

// Up to four bytes drawn from the bytes where UTF-8's rules change: the edges of the lead
// and continuation ranges, the escapes and plain characters around them.
TEST(CompactWriterStrings, CharactersAtTheEdgesOfUtf8AreWrittenAsTheTreeWritesThem) {
  const std::string edges = std::string("\x00\x1F\x20\"\\\x7F", 6) +
                            "\x80\x8F\x90\x9F\xA0\xBF\xC1\xC2\xE0\xED\xEF\xF0\xF4\xF5";
  std::string text;
  std::size_t cases = 0;
  const auto each = [&](auto& self, std::size_t depth) -> void {
    if (!text.empty()) {
      ++cases;
      ASSERT_EQ(written(text), dump_compact(json(text))) << hex(text);
    }
    if (depth == 4) return;
    for (char c : edges) {
      text.push_back(c);
      self(self, depth + 1);
      text.pop_back();
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  each(each, 0);
  EXPECT_GT(cases, 100000u);
}

TEST(CompactWriterStrings, LongerTextsWithEscapesAndBrokenCharacters) {
  const std::string long_run(700, 'x');  // past the tree writer's own 512-byte buffer
  const std::string cases[] = {
      "",
      "plain ascii / with: punctuation",
      "quotes \"inside\" and back\\slashes\\",
      "tab\tnew\nline\rfeed\fbell\x07 nul" + std::string(1, '\0') + "end",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "cut at the end \xE2\x82",
      "cut \xE2\x82 in the middle",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80 and past the end \xF4\x90\x80\x80",
      "stray continuation \x80\xBF then \"quote\"",
      long_run + "\xFF" + long_run + "\x01",
      long_run + "\xE2\x82" + "\"",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(written(text), dump_compact(json(text))) << hex(text);
  }
}

// Long strings are skipped a block of plain bytes at a time: every byte that needs writing
// otherwise is found at every position of a 40-byte text, whichever block it falls in.
TEST(CompactWriterStrings, EachSpecialByteIsFoundAtEveryPositionOfALongText) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1F", "\x7F",
                                  "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\xE2\x82"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text(40, 'a');
      text.insert(at, special);
      ASSERT_EQ(written(text), dump_compact(json(text))) << hex(text);
    }
  }
}

TEST(CompactWriter, ADocumentIsWrittenAsItsTreeWouldBe) {
  json tree = {
      {"array", {1, -2, "three", nullptr, true, json::array(), json::object()}},
      {"empty_array", json::array()},
      {"empty_object", json::object()},
      {"floats", {1.0, 0.1, -2.5e-300, 1e300}},
      {"max", std::numeric_limits<std::uint64_t>::max()},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"nested", {{"a", {{"b", {{"c", "d\"e"}}}}}, {"z", false}}},
      {"zero", 0},
  };
  std::string out;
  CompactWriter w(out);
  w.begin_object();
  w.key("array").begin_array();
  w.number(1).number(-2).string("three").null().boolean(true);
  w.begin_array().end_array().begin_object().end_object();
  w.end_array();
  w.key("empty_array").begin_array().end_array();
  w.key("empty_object").begin_object().end_object();
  w.key("floats").value(tree["floats"]);
  w.key("max").number(std::numeric_limits<std::uint64_t>::max());
  w.key("min").number(std::numeric_limits<std::int64_t>::min());
  w.key("nested").begin_object();
  w.key("a").value(tree["nested"]["a"]);
  w.key("z").boolean(false);
  w.end_object();
  w.key("zero").number(std::uint8_t{0});
  w.end_object();
  EXPECT_EQ(out, dump_compact(tree));
}

// Trees of every kind of value, grown at random from a fixed seed, with strings drawn from
// bytes that need escaping or break UTF-8.
json random_tree(std::mt19937& random, int depth) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto text = [&] {
    static const std::string bytes =
        std::string("ab\"\\\n\x01\x7F", 8) + "\xC3\xA9\xE2\x82\xAC\xFF\x80";
    std::string out;
    for (int n = pick(12); n > 0; --n)
      out += bytes[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
    return out;
  };
  switch (depth > 3 ? pick(8) : pick(10)) {
    case 0:
      return nullptr;
    case 1:
      return pick(2) == 0;
    case 2:
      return static_cast<std::int64_t>(random()) - static_cast<std::int64_t>(random() * 3);
    case 3:
      return static_cast<std::uint64_t>(random()) << 33;
    case 4:
      return std::ldexp(static_cast<double>(random()), pick(200) - 100) * (pick(2) ? 1 : -1);
    case 5:
    case 6:
      return text();
    case 7:
      return json::binary({static_cast<std::uint8_t>(random())}, pick(3));
    case 8: {
      json array = json::array();
      for (int n = pick(5); n > 0; --n) array.push_back(random_tree(random, depth + 1));
      return array;
    }
    default: {
      json object = json::object();
      for (int n = pick(5); n > 0; --n) object[text()] = random_tree(random, depth + 1);
      return object;
    }
  }
}

TEST(CompactWriter, AnyTreeIsWrittenAsTheTreeWritesItself) {
  std::mt19937 random(71);
  for (int i = 0; i < 3000; ++i) {
    const json tree = random_tree(random, 0);
    std::string out = "x";
    append_compact(out, tree);
    ASSERT_EQ(out, "x" + dump_compact(tree)) << i;
    std::vector<std::uint8_t> bytes;
    ByteCompactWriter(bytes).value(tree);
    ASSERT_EQ(std::string(bytes.begin(), bytes.end()), dump_compact(tree)) << i;
  }
}

TEST(CompactWriter, KeysAreEscapedLikeValues) {
  std::string out;
  CompactWriter(out).begin_object().key("a\"\x01\xFF").number(1).end_object();
  EXPECT_EQ(out, dump_compact(json{{"a\"\x01\xFF", 1}}));
}

}  // namespace
}  // namespace zelk::json
