#pragma once
// The redaction passes themselves, for redact.cpp and for tests that hold the fast path
// against running every pass over the whole text.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/redact.h"

namespace zelk::tools::detail {

using tools::kRedactKeyWords;

struct PassSelection {
  bool bearer = true;
  bool sk_keys = true;
  std::array<bool, kRedactKeyWords.size()> key_words = {true, true, true, true,
                                                        true, true, true, true};
};

// Runs the selected passes in their fixed order, each over the output of the one before.
// `ran_off_end` is set when a key word's value search met the end of the text (white space
// or an open quote up to the end), i.e. when text after `text` could change the result.
std::string run_redaction_passes(std::string_view text, const PassSelection& selection,
                                 bool* ran_off_end = nullptr);

}  // namespace zelk::tools::detail
