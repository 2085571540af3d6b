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
      limit_(std::min(plain_limit(context.output_limit), masked_limit(context.kept_limit))) {}

std::size_t BoundedRead::next_read(std::size_t have, std::size_t buffer) const {
  const std::size_t room = limit_ == SIZE_MAX ? SIZE_MAX : limit_ + 1 - std::min(have, limit_ + 1);
  std::size_t wanted = std::min(buffer, room);
  if (metered() && meter_.masked_size() < kept_) {
    const std::uint64_t short_of = kept_ - meter_.masked_size() + 2 * kRedactLookahead;
    wanted = std::min<std::uint64_t>(wanted, std::max<std::uint64_t>(kSmallestRead, short_of));
  }
  return wanted;
}

bool BoundedRead::enough(std::string_view input) {
  if (!metered()) return false;
  meter_.advance(input, false);
  return meter_.masked_size() > kept_;
}

std::string BoundedRead::keep(std::string input, bool ended) {
  if (ended) return input;
  if (metered()) meter_.advance(input, false);
  if (metered() && meter_.masked_size() > kept_) {
    // The caller's cut falls inside what masks here as it does in the whole input.
    input.resize(meter_.settled());
  } else {
    keep_safe_head(input);
  }
  if (context_.on_input_cut) {
    context_.on_input_cut();
  } else {
    input += kTruncatedMarker;
  }
  return input;
}

std::string keep_masked_output(std::string masked, std::uint64_t cap, bool input_cut) {
  if (masked.size() > cap) return cut_tool_output(std::move(masked), cap);
  if (input_cut) masked += kTruncatedMarker;
  return masked;
}

}  // namespace zelk::tools
