#pragma once
// Role, text and label locators turned into simple selectors by scanning the page's HTML, and
// the document.querySelector expressions the script action understands.
#include <optional>
#include <string>
#include <string_view>

#include "browser/bridge_error.h"

namespace zelk::browser {

// A selector for the first `tag` element whose visible text holds `text`.
std::optional<std::string> find_element_by_text(std::string_view html, std::string_view tag,
                                                std::string_view text);
BridgeResult<std::string> resolve_role_locator(std::string_view html, std::string_view role,
                                               std::optional<std::string_view> name);
BridgeResult<std::string> resolve_text_locator(std::string_view html, std::string_view text);
BridgeResult<std::string> map_labels_to_inputs(std::string_view html, std::string_view text);

// The content of a leading '...', "..." or `...` literal (no escapes).
std::optional<std::string> parse_js_string_literal(std::string_view text);
// document.querySelector('<sel>').innerText / .textContent, or .innerHTML when `inner_html`.
std::optional<std::string> eval_query_selector_property(std::string_view expression,
                                                        std::string_view html, bool inner_html);

}  // namespace zelk::browser
