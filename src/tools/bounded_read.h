#pragma once
// How much of an input (a file, a program's output) a tool reads for the output its caller
// keeps. Under a caller that masks the output and cuts it to a cap (the runner), the cap counts
// the masked text: the read goes on, piece by piece, while what masking keeps of the input is
// still within the cap and the input goes on, up to a bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/builtin_call.h"
#include "tools/redact.h"

namespace zelk::tools {

// The bound. Masking turns a secret into a mask of 14 to 21 bytes, so a cap's worth of masked
// text may stand for much more input. A read goes on for at most 64 times what is kept, enough
// for a text made of nothing but secrets of about a kilobyte (tokens, keys) with their masks,
// and for at most 16 MiB whatever the cap, so a 2 GiB file, or a 2 GiB token without a line
// break, costs no more time and memory than that. Past the bound the head is kept, marked as cut.
inline constexpr std::uint64_t kMaskedReadFactor = 64;
inline constexpr std::uint64_t kMaskedReadCeiling = 16 * 1024 * 1024;

class BoundedRead {
 public:
  explicit BoundedRead(const BuiltinContext& context);

  // The most bytes of input kept; a read of one more tells an input that goes on.
  std::size_t limit() const { return limit_; }
  // How many bytes to ask for next, at most `buffer`, when `have` are read: no more than the
  // next look at the masked text needs, so a plain text is read only a little past the cap.
  std::size_t next_read(std::size_t have, std::size_t buffer) const;
  // Asked after each piece read, with all of the input read so far: true once its masked
  // text is longer than the cap by kRedactLookahead, so more input would not change what is
  // kept. The input is masked when it reaches the cap and that margin, and again each time
  // it grows by what the masked text was short of, and by half at least, so a text of many
  // secrets is masked a few times only.
  bool enough(std::string_view input);
  // What the tool keeps of the input read, `ended` when nothing follows it: all of an input
  // that ended or that enough() found long enough once masked; else (at the bound) the head
  // without a last character the read may have split or a form left too short to be masked.
  // A cut is told to the caller's on_input_cut, or marked here without one.
  std::string keep(std::string input, bool ended);
  // What the caller shows of `kept`, the text keep returned: masked and cut to the cap under
  // a caller that masks, else cut to the output limit. A check of the text looks at this.
  std::string shown(std::string_view kept) const;

 private:
  bool metered() const { return kept_ != UINT64_MAX; }
  std::size_t masked_size(std::string_view input);

  const BuiltinContext& context_;
  std::uint64_t kept_;
  std::size_t limit_;
  std::uint64_t wanted_;              // the masked length that settles the cap
  std::size_t next_look_;             // the input length at which enough() masks again
  std::size_t looked_at_ = SIZE_MAX;  // the input length masked last, and its masked length
  std::size_t masked_ = 0;
};

// The output as the runner keeps it: the masked text cut to `cap` and marked when longer, and
// marked as well when the tool kept only the head of an input that goes on.
std::string keep_masked_output(std::string masked, std::uint64_t cap, bool input_cut);

}  // namespace zelk::tools
