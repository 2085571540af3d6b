#include "text/uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "text/utf8.h"

namespace zelk::text {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  Uuid u;
  std::size_t out = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    if (hyphenated && is_hyphen_position(i)) {
      if (s[i] != '-') return std::nullopt;
      ++i;
    }
    const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return u;
}

// Explains why `text` is no UUID, in the words of the usual UUID parsers. Positions count
// from 1 and include any brace or "urn:uuid:" prefix; group numbers count from 0.
std::string diagnose(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    simple = false;
  } else if (text.starts_with("urn:uuid:")) {
    body = text.substr(9);
    offset = 9;
    simple = false;
  }

  std::size_t hyphens = 0;
  std::size_t bounds[4] = {};
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Name the whole character; a broken sequence is shown as U+FFFD.
      const std::size_t len = std::max<std::size_t>(take_chars(body.substr(i), 1).size(), 1);
      return "invalid character: found `" + decode_utf8_lossy(body.substr(i, len)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(c) < 0) {
      return "invalid character: found `" + std::string(1, c) + "` at " +
             std::to_string(i + offset + 1);
    }
    ++i;
  }

  if (hyphens == 0 && simple) return "invalid length: found " + std::to_string(text.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);

  static constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
  auto group_error = [](std::size_t group, std::size_t found) {
    return "invalid group length in group " + std::to_string(group) + ": expected " +
           std::to_string(kLengths[group]) + ", found " + std::to_string(found);
  };
  for (std::size_t g = 0; g < 4; ++g) {
    // Every earlier group had its length, so this group starts where it should.
    if (bounds[g] != kStarts[g + 1] - 1) return group_error(g, bounds[g] - kStarts[g]);
  }
  return group_error(4, body.size() - kStarts[4]);
}

}  // namespace

Uuid Uuid::new_v4() {
  // The kernel's random source, read for sixteen ids at a time by each thread: libuuid's own
  // generator adds several system calls to each id, and ids are made on every message and
  // tool call. Each byte goes to one id only. libuuid stays for a kernel without getrandom.
  struct RandomBytes {
    std::array<std::uint8_t, 256> bytes;
    std::size_t used = 256;
  };
  thread_local RandomBytes random;
  Uuid u;
  if (random.used + u.bytes.size() > random.bytes.size()) {
    std::size_t filled = 0;
    while (filled < random.bytes.size()) {
      const ssize_t got =
          ::getrandom(random.bytes.data() + filled, random.bytes.size() - filled, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        uuid_t raw;
        uuid_generate_random(raw);
        std::memcpy(u.bytes.data(), raw, u.bytes.size());
        return u;
      }
      filled += static_cast<std::size_t>(got);
    }
    random.used = 0;
  }
  std::memcpy(u.bytes.data(), random.bytes.data() + random.used, u.bytes.size());
  random.used += u.bytes.size();
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Uuid> u;
  if (text.size() == 32) {
    u = parse_digits(text, false);
  } else if (text.size() == 36) {
    u = parse_digits(text, true);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    u = parse_digits(text.substr(1, 36), true);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    u = parse_digits(text.substr(9), true);
  }
  if (u) return *u;
  return std::unexpected(diagnose(text));
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

bool Uuid::is_nil() const {
  return *this == Uuid{};
}

}  // namespace zelk::text

std::size_t std::hash<zelk::text::Uuid>::operator()(const zelk::text::Uuid& u) const noexcept {
  // v4 UUIDs are random already: folding the two halves is enough.
  std::uint64_t a, b;
  std::memcpy(&a, u.bytes.data(), 8);
  std::memcpy(&b, u.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}
