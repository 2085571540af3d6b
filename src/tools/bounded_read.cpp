#include "tools/bounded_read.h"

#include <algorithm>

#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

// A read much smaller would take a long line, which settles nothing until it ends, in
// thousands of calls.
constexpr std::size_t kSmallestRead = 4096;

// Without masking the output limit alone counts: what it keeps and what masking must see past
// the cut, should the text be masked later.
std::size_t plain_limit(std::uint64_t output_limit) {
  if (output_limit >= SIZE_MAX - kRedactLookahead) return SIZE_MAX;
  return static_cast<std::size_t>(output_limit + kRedactLookahead);
}

std::size_t masked_limit(std::uint64_t kept) {
  if (kept >= SIZE_MAX - kRedactLookahead) return SIZE_MAX;
  const std::uint64_t widened = kept >= kMaskedReadCeiling / kMaskedReadFactor
                                    ? kMaskedReadCeiling
                                    : kept * kMaskedReadFactor;
  return static_cast<std::size_t>(std::max<std::uint64_t>(kept + kRedactLookahead, widened));
}

// The head of an input without its last character, which the read may have split (or a
// decoder turned into a replacement character), and without a key the cut left too short to
// be masked.
void keep_safe_head(std::string& head) {
  std::size_t end = head.size();
  while (end > 0 && head.size() - end < 3 &&
         (static_cast<unsigned char>(head[end - 1]) & 0xC0) == 0x80) {
    --end;
  }
  head.resize(end > 0 ? end - 1 : 0);
  head.resize(redaction_safe_head(head));
}

}  // namespace

BoundedRead::BoundedRead(const BuiltinContext& context)
    : context_(context),
      kept_(context.kept_limit),
      limit_(std::min(plain_limit(context.output_limit), masked_limit(context.kept_limit))),
      wanted_(kept_ >= UINT64_MAX - kRedactLookahead ? UINT64_MAX : kept_ + kRedactLookahead),
      next_look_(static_cast<std::size_t>(std::min<std::uint64_t>(wanted_, SIZE_MAX))) {}

std::size_t BoundedRead::next_read(std::size_t have, std::size_t buffer) const {
  const std::size_t room = limit_ == SIZE_MAX ? SIZE_MAX : limit_ + 1 - std::min(have, limit_ + 1);
  std::size_t wanted = std::min(buffer, room);
  if (metered() && have < next_look_) {
    wanted = std::min(wanted, std::max(kSmallestRead, next_look_ - have));
  }
  return wanted;
}

std::size_t BoundedRead::masked_size(std::string_view input) {
  if (input.size() != looked_at_) {
    masked_ = redact_secrets(input).size();
    looked_at_ = input.size();
  }
  return masked_;
}

bool BoundedRead::enough(std::string_view input) {
  if (!metered() || input.size() < next_look_) return false;
  const std::size_t masked = masked_size(input);
  if (masked >= wanted_) return true;
  const std::uint64_t short_of = wanted_ - masked;
  const std::uint64_t grow = std::max<std::uint64_t>(short_of, input.size() / 2);
  next_look_ = static_cast<std::size_t>(std::min<std::uint64_t>(input.size() + grow, SIZE_MAX));
  return false;
}

std::string BoundedRead::keep(std::string input, bool ended) {
  if (ended) return input;
  // Masked past the cap by the margin, the head shows what the whole input would: the
  // caller's cut keeps only that.
  if (!metered() || masked_size(input) < wanted_) keep_safe_head(input);
  if (context_.on_input_cut) {
    context_.on_input_cut();
  } else {
    input += kTruncatedMarker;
  }
  return input;
}

std::string BoundedRead::shown(std::string_view kept) const {
  if (!metered()) return std::string(kept.substr(0, tool_output_kept(kept, context_.output_limit)));
  std::string masked = redact_secrets(kept);
  masked.resize(tool_output_kept(masked, kept_));
  return masked;
}

std::string keep_masked_output(std::string masked, std::uint64_t cap, bool input_cut) {
  if (masked.size() > cap) return cut_tool_output(std::move(masked), cap);
  if (input_cut) masked += kTruncatedMarker;
  return masked;
}

}  // namespace zelk::tools
