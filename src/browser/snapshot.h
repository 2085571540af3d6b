#pragma once
// The accessibility-style listing of a page: one line per element a user can act on, with
// its role, name, reference (e1, e2, ...) and a selector that finds it again.
#include <string>
#include <string_view>

#include "browser/page_controller.h"

namespace zelk::browser {

// At most this many elements are listed.
inline constexpr int kMaxSnapshotElements = 200;

PageSnapshot parse_html_snapshot(std::string_view html, std::string_view title,
                                 std::string_view url, bool interactive);
// White space collapsed to single spaces, cut to 120 characters.
std::string normalize_accessible_name(std::string_view text);

}  // namespace zelk::browser
