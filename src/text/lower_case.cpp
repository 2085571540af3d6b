/*
 * Lower-cases ASCII text byte by byte and hands anything else to ICU, where a failure gives the
 * input back unchanged instead of an error.
 */
#include "text/lower_case.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace zelk::text {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

std::string icu_lower(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language's special rules, as for a plain file name.
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::string(utf8);
  // Lower-casing can lengthen a text: "İ" takes two bytes and its lower case three. The eight
  // extra bytes often save a second call.
  std::string out(utf8.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU still reports the full length needed, so the second attempt has room for
      // the whole result.
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace

std::string lower_case_full(std::string_view utf8) {
  // Most names are ASCII; they need no tables.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return icu_lower(utf8);
}

}  // namespace zelk::text
