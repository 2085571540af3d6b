#pragma once
// Records that never change once kept (settled calls, audit entries), each packed into one run
// of bytes: a fixed header, then its texts one after another. The records lie in large blocks
// in the order they were kept, and the oldest is always the next to go, so a block is freed as
// soon as the last record in it goes. Made one by one during a burst, such records would
// otherwise lie scattered over the pages the burst's passing data used, and keep each of those
// pages in memory once that data is gone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::tools {

class PackedRecords {
 public:
  // Room for a record of `size` bytes after the newest, at the end of the newest block or in
  // a new one, on an 8-byte boundary as headers like.
  char* append(std::size_t size);
  // Lets the oldest record go, and its block with the last record in it.
  void drop_oldest();

  const std::deque<const char*>& records() const { return records_; }  // oldest first
  std::size_t size() const { return records_.size(); }
  // The bytes of the blocks held: the kept records and the room left in their blocks.
  std::size_t bytes_held() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t records = 0;  // of the kept records, how many lie here
  };

  // Oldest first, as the records in them: the oldest record always lies in the front block.
  std::deque<Block> blocks_;
  std::deque<const char*> records_;
};

// A record's header names the lengths of its `N` texts (`lengths`); the texts follow it.
template <std::size_t N>
using PackedTexts = std::array<std::string_view, N>;

template <typename Header, std::size_t N>
std::size_t packed_size(const PackedTexts<N>& texts) {
  std::size_t total = sizeof(Header);
  for (const auto& text : texts) total += text.size();
  return total;
}

// Sets the header's lengths from `texts`, then writes the header and the texts to `out`.
template <typename Header, std::size_t N>
void write_packed(char* out, Header header, const PackedTexts<N>& texts) {
  for (std::size_t f = 0; f < N; ++f) {
    header.lengths[f] = static_cast<std::uint32_t>(texts[f].size());
  }
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  for (const auto& text : texts) {
    if (text.empty()) continue;  // an absent text has no data to copy from
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  }
}

template <typename Header>
Header packed_header(const char* record) {
  Header header;
  std::memcpy(&header, record, sizeof header);
  return header;
}

// Text `field` of the packed `record` whose header is `header`.
template <typename Header>
std::string_view packed_text(const char* record, const Header& header, std::size_t field) {
  std::size_t at = sizeof(Header);
  for (std::size_t f = 0; f < field; ++f) at += header.lengths[f];
  return {record + at, header.lengths[field]};
}

// An optional text is kept under its mark `member` in the header's `present`; an absent one
// takes no room.
template <typename Header, std::size_t N>
void put_optional_text(Header& header, PackedTexts<N>& texts, unsigned member, std::size_t field,
                       const std::optional<std::string>& value) {
  if (!value) return;
  header.present = static_cast<decltype(header.present)>(header.present | member);
  texts[field] = *value;
}

template <typename Header>
std::optional<std::string> packed_optional_text(const char* record, const Header& header,
                                                unsigned member, std::size_t field) {
  if ((header.present & member) == 0) return std::nullopt;
  return std::string(packed_text(record, header, field));
}

}  // namespace zelk::tools
