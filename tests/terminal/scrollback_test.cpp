/*
 * Checks a bounded byte buffer that keeps the newest bytes of a stream while numbering them by
 * their offset in the whole stream. The tests append seeds and chunks, then compare what range and
 * tail reads return with a plain string holding the full stream. Reads hand back a next offset, so
 * a caller can page from the oldest kept byte until an empty chunk marks the end. Offsets keep
 * counting after old bytes are dropped, so the start offset is the end offset less the bytes held.
 */
#include "terminal/scrollback.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace zelk::terminal {
namespace {

// Bytes that follow from their offset in the stream and repeat nowhere near: a read from the
// wrong place cannot match by chance.
std::string pattern(std::size_t n, std::size_t start = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    // Only the absolute offset start + i matters, so pattern(700000, 700000) continues exactly
    // where pattern(700000) stops.
    s[i] = static_cast<char>(((start + i) * 2654435761u) >> 13);
  }
  return s;
}

TEST(Scrollback, SeedKeepsItsNewestBytesAndMarksLoss) {
  struct Case {
    std::size_t seed_size;
    bool truncated;
    std::uint64_t start, end;
  };
  // Loss before the seed counts as one missing byte, however much was really lost: a seed of twice
  // the limit starts at 1, not at the limit. That single step is enough for a read from 0 to
  // report truncation.
  const Case cases[] = {
      {0, false, 0, 0},
      {0, true, 1, 1},
      {10, true, 1, 11},
      {10, false, 0, 10},
      {2 * kDefaultScrollbackLimit, false, 1, kDefaultScrollbackLimit + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed_size << " truncated " << c.truncated);
    const std::string seed = pattern(c.seed_size);
    Scrollback sb(kDefaultScrollbackLimit, seed, c.truncated);
    EXPECT_EQ(sb.start_offset(), c.start);
    EXPECT_EQ(sb.end_offset(), c.end);
    auto chunk = sb.read_range(0, std::nullopt);
    EXPECT_EQ(chunk.truncated, c.start > 0);
    EXPECT_EQ(chunk.offset, c.start);
    const std::size_t kept = std::min(c.seed_size, kDefaultScrollbackLimit);
    // One read returns at most kMaxScrollbackRead bytes, so for the oversized seed this compares
    // only the first part of the kept half.
    EXPECT_EQ(chunk.data, seed.substr(c.seed_size - kept, kMaxScrollbackRead));
  }
}

TEST(Scrollback, AppendKeepsNewestBytesAcrossWraps) {
  Scrollback sb(kDefaultScrollbackLimit);
  const std::string first = pattern(700000), second = pattern(700000, 700000);
  sb.append(first);
  EXPECT_EQ(sb.end_offset(), 700000u);
  sb.append(second);
  EXPECT_EQ(sb.held(), kDefaultScrollbackLimit);
  EXPECT_EQ(sb.end_offset(), 1400000u);
  // 1400000 appended less the 1048576 kept.
  EXPECT_EQ(sb.start_offset(), 351424u);

  // Page through everything kept; the pages join into the newest bytes of the stream.
  const std::string all = first + second;
  std::string paged;
  std::optional<std::uint64_t> at;
  // The first read has no offset and so starts at the oldest kept byte. Four full pages of 262144
  // bytes cover the limit, and the fifth read is empty and ends the loop.
  for (;;) {
    auto chunk = sb.read_range(at, std::nullopt);
    if (chunk.data.empty()) break;
    EXPECT_LE(chunk.data.size(), kMaxScrollbackRead);
    paged += chunk.data;
    at = chunk.next_offset;
  }
  EXPECT_EQ(paged, all.substr(all.size() - kDefaultScrollbackLimit));

  // A small ring wrapping many times still answers the exact bytes.
  Scrollback small(10);
  std::string stream;
  for (int i = 0; i < 37; ++i) {
    // Sizes cycle through 0 to 6, so empty appends are covered and no single piece exceeds the
    // limit of 10.
    std::string piece = pattern(static_cast<std::size_t>(i % 7), static_cast<std::size_t>(i));
    small.append(piece);
    stream += piece;
    auto chunk = small.read_range(std::nullopt, std::nullopt);
    ASSERT_EQ(chunk.data, stream.substr(stream.size() - std::min<std::size_t>(stream.size(), 10)));
    ASSERT_EQ(chunk.next_offset, stream.size());
  }
}

TEST(Scrollback, ChunkLargerThanLimitKeepsItsTail) {
  Scrollback sb(1000);
  sb.append("xyz");
  const std::string big = pattern(2500);
  sb.append(big);
  EXPECT_EQ(sb.held(), 1000u);
  EXPECT_EQ(sb.end_offset(), 2503u);
  EXPECT_EQ(sb.start_offset(), 1503u);
  // The three bytes of "xyz" come first in the stream, so stream offset 1503 is index 1500 of the
  // big chunk.
  EXPECT_EQ(sb.read_range(std::nullopt, std::nullopt).data, big.substr(1500));
}

TEST(Scrollback, ReadsAreCappedAndClampedToTheKeptWindow) {
  Scrollback sb(kDefaultScrollbackLimit);
  for (int i = 0; i < 3; ++i)
    sb.append(pattern(kDefaultScrollbackLimit, i * kDefaultScrollbackLimit));

  auto from_zero = sb.read_range(0, std::nullopt);
  EXPECT_EQ(from_zero.offset, 2097152u);
  EXPECT_EQ(from_zero.data.size(), 262144u);
  EXPECT_EQ(from_zero.next_offset, 2359296u);
  EXPECT_TRUE(from_zero.truncated);

  // An offset past the end is pulled back to the end. Nothing was lost there, so it does not count
  // as truncated.
  auto beyond = sb.read_range(5 * kDefaultScrollbackLimit, std::nullopt);
  EXPECT_TRUE(beyond.data.empty());
  EXPECT_EQ(beyond.offset, sb.end_offset());
  EXPECT_EQ(beyond.next_offset, sb.end_offset());
  EXPECT_FALSE(beyond.truncated);

  // Older bytes are gone here too, but a read without an offset asks for none of them, so
  // truncated stays false.
  auto oldest = sb.read_range(std::nullopt, 100);
  EXPECT_EQ(oldest.offset, sb.start_offset());
  EXPECT_EQ(oldest.data.size(), 100u);
  EXPECT_FALSE(oldest.truncated);

  auto none = sb.read_range(2500000, 0);
  EXPECT_TRUE(none.data.empty());
  EXPECT_EQ(none.offset, 2500000u);
  EXPECT_EQ(none.next_offset, 2500000u);

  // A tail above the read cap gives up its older part: it begins at 3145728 - 262144 = 2883584 and
  // still reaches the end.
  auto tail = sb.read_tail(1000000);
  EXPECT_EQ(tail.data.size(), 262144u);
  EXPECT_EQ(tail.next_offset, sb.end_offset());
  EXPECT_FALSE(tail.truncated);
  EXPECT_EQ(tail.data, pattern(262144, 3 * kDefaultScrollbackLimit - 262144));
}

// Shared chunks are held rather than copied; mixed with copied ones, in any sizes, every
// read must still answer the stream's newest bytes at their offsets.
TEST(Scrollback, SharedAndCopiedChunksReadBackAsOneStream) {
  struct Case {
    std::size_t limit;
    std::size_t max_chunk;
    int chunks;
    int shared_percent;
  };
  const Case cases[] = {
      {1, 3, 200, 50},     {10, 7, 500, 50},     {1000, 3000, 300, 50},
      {4096, 600, 2000, 90}, {4096, 40, 3000, 100},  // more chunks than are held shared
      {65536, 20000, 200, 100},                       // a flood of chunks near the limit
      {kDefaultScrollbackLimit, 200000, 300, 80},     // chunks of a fifth of the limit
  };
  // A fixed seed makes a failing sequence repeat on the next run.
  std::mt19937 random(57);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " max chunk " << c.max_chunk);
    Scrollback sb(c.limit, "s");  // a seed that fits every limit: offsets start at 0
    std::string stream = "s";
    for (int i = 0; i < c.chunks; ++i) {
      const std::size_t size = random() % (c.max_chunk + 1);
      std::string piece = pattern(size, stream.size());
      // Must come before the piece is moved into the shared chunk below.
      stream += piece;
      if (static_cast<int>(random() % 100) < c.shared_percent) {
        sb.append(std::make_shared<const std::string>(std::move(piece)));
      } else {
        sb.append(piece);
      }
      const std::size_t kept = std::min(stream.size(), sb.limit());
      ASSERT_EQ(sb.end_offset(), stream.size());
      ASSERT_EQ(sb.held(), kept);
      // Picks any offset from the oldest kept byte up to and including the end, where the expected
      // read is empty.
      const std::uint64_t from = stream.size() - kept + random() % (kept + 1);
      auto range = sb.read_range(from, std::nullopt);
      ASSERT_EQ(range.offset, from);
      ASSERT_EQ(range.data, stream.substr(from, kMaxScrollbackRead));
      auto oldest = sb.read_range(std::nullopt, std::nullopt);
      ASSERT_EQ(oldest.data, stream.substr(stream.size() - kept, kMaxScrollbackRead));
      auto tail = sb.read_tail(c.max_chunk);
      const std::size_t tail_size = std::min<std::size_t>({c.max_chunk, kept, kMaxScrollbackRead});
      ASSERT_EQ(tail.data, stream.substr(stream.size() - tail_size));
    }
  }
}

TEST(Scrollback, LimitZeroKeepsOneByte) {
  Scrollback sb(0);
  sb.append("hello");
  EXPECT_EQ(sb.limit(), 1u);
  auto chunk = sb.read_range(0, std::nullopt);
  EXPECT_EQ(chunk.data, "o");
  // "hello" ends at offset 5 and one byte is kept, so that byte sits at 4.
  EXPECT_EQ(chunk.offset, 4u);
  EXPECT_TRUE(chunk.truncated);
}

}  // namespace
}  // namespace zelk::terminal
