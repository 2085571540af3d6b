/*
 * Reads evidence counters from JSON arguments and decides whether they amount to verification. A
 * strict, all-or-nothing reading of the "evidence" member is tried first; failing that, the
 * counters are read leniently from the top level of the arguments. Both readings walk the same key
 * table.
 */
#include "conversation/evidence_args.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zelk::conversation {
namespace {

using nlohmann::json;

constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();

// The order matters as well as the keys: strict_flags reads the array form by position, so
// reordering entries would change what such an array means.
constexpr std::array<std::pair<std::string_view, std::uint32_t EvidenceFlags::*>, 8> kCounters = {{
    {"file_mutations", &EvidenceFlags::file_mutations},
    {"terminal_runs", &EvidenceFlags::terminal_runs},
    {"test_like_terminal", &EvidenceFlags::test_like_terminal},
    {"browser_snapshots", &EvidenceFlags::browser_snapshots},
    {"browser_navigates", &EvidenceFlags::browser_navigates},
    {"git_inspect", &EvidenceFlags::git_inspect},
    {"failed_tools", &EvidenceFlags::failed_tools},
    {"tool_count", &EvidenceFlags::tool_count},
}};

// An integer in range, or none: strict reading fails the whole value on any other.
std::optional<std::uint32_t> strict_counter(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= kCounterMax) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  // The JSON library parses non-negative integers as unsigned, but a value built in code from a
  // signed integer arrives here even when positive.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= static_cast<std::int64_t>(kCounterMax)) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// Takes an object holding every key of the table, with extra keys ignored, or an array of exactly
// the table's length. One bad counter discards those already read.
std::optional<EvidenceFlags> strict_flags(const json& value) {
  EvidenceFlags flags;
  if (value.is_object()) {
    for (const auto& [key, field] : kCounters) {
      auto it = value.find(key);
      if (it == value.end()) return std::nullopt;
      auto n = strict_counter(*it);
      if (!n) return std::nullopt;
      flags.*field = *n;
    }
    return flags;
  }
  if (value.is_array() && value.size() == kCounters.size()) {
    for (std::size_t i = 0; i < kCounters.size(); ++i) {
      auto n = strict_counter(value[i]);
      if (!n) return std::nullopt;
      flags.*kCounters[i].second = *n;
    }
    return flags;
  }
  return std::nullopt;
}

std::uint32_t lenient_counter(const json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) return 0;
  if (it->is_number_unsigned()) {
    // Clamps instead of wrapping: 4294967296 gives 4294967295, where a plain cast would give 0.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(it->get<std::uint64_t>(), kCounterMax));
  }
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    // Cast directly, -1 would turn into the largest count.
    if (n < 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, kCounterMax));
  }
  return 0;
}

}  // namespace

bool has_verify_evidence(const EvidenceFlags& flags) {
  // Git inspection counts only together with a file change: git_inspect 3 with file_mutations 0 is
  // not enough by itself.
  return flags.test_like_terminal > 0 || flags.browser_snapshots > 0 ||
         (flags.git_inspect > 0 && flags.file_mutations > 0);
}

EvidenceFlags read_evidence_flags(const json& args) {
  EvidenceFlags flags;
  if (!args.is_object()) return flags;
  if (auto it = args.find("evidence"); it != args.end()) {
    // An incomplete "evidence" is dropped whole, not merged: {"evidence": {"tool_count": 2},
    // "tool_count": 5} yields a tool_count of 5 and zero for the other counters.
    if (auto read = strict_flags(*it)) return *read;
  }
  for (const auto& [key, field] : kCounters) flags.*field = lenient_counter(args, key);
  return flags;
}

}  // namespace zelk::conversation
