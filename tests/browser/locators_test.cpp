/*
 * Checks the lookups that turn a role, a text or a label into a CSS selector for an HTML string,
 * and the reading of document.querySelector expressions against such a string. Selectors and
 * errors are both compared as plain strings, so the exact error wording is pinned too.
 */
#include "browser/locators.h"

#include <gtest/gtest.h>

namespace zelk::browser {
namespace {

std::string ok_or_error(const BridgeResult<std::string>& r) {
  return r ? *r : r.error().display();
}

TEST(Locators, RoleLocators) {
  const char* form =
      R"(<form><input type="submit" value="Save"><button class="primary big">Save</button></form>)";
  // The submit input also says Save and comes first, but the button is what is found. Role and
  // text match whatever their case, and of the two classes only the first goes into the selector.
  EXPECT_EQ(ok_or_error(resolve_role_locator(form, "Button", "save")), "button.primary");
  EXPECT_EQ(ok_or_error(resolve_role_locator(R"(<h1></h1><h2 id="top">Intro</h2>)", "heading",
                                             std::nullopt)),
            "#top");
  EXPECT_EQ(
      ok_or_error(resolve_role_locator(R"(<p><a href="/x">more</a></p>)", "link", std::nullopt)),
      "a");
  EXPECT_EQ(ok_or_error(resolve_role_locator(R"(<div role="tab">T</div>)", "tab", std::nullopt)),
            "[role=\"tab\"]");
  EXPECT_EQ(ok_or_error(resolve_role_locator(R"(<div role="tab"></div>)", "tab", std::nullopt)),
            "Automation error: role not found: tab");
  EXPECT_EQ(ok_or_error(resolve_role_locator("<p>x</p>", "button", "Go")),
            "Automation error: role=button text=Go not found");
}

TEST(Locators, TextAndLabelLocators) {
  // The abbr start tag begins with an a too and must not be taken for a link.
  EXPECT_EQ(ok_or_error(resolve_text_locator("<abbr>more</abbr><a href=/m>more</a>", "more")), "a");
  EXPECT_EQ(ok_or_error(resolve_text_locator(R"(<span name="n">Hit</span>)", "hit")),
            "span[name=\"n\"]");
  EXPECT_EQ(ok_or_error(resolve_text_locator("<p>x</p>", "absent")),
            "Automation error: text not found: absent");
  EXPECT_EQ(ok_or_error(map_labels_to_inputs(R"(<label for="em">Email</label>)", "Email")), "#em");
  EXPECT_EQ(ok_or_error(map_labels_to_inputs(R"(<label>Email <input name="e"></label>)", "email")),
            "label input");
  EXPECT_EQ(ok_or_error(map_labels_to_inputs("<label>Email</label>", "Email")),
            "Automation error: label not found: Email");
}

TEST(Locators, QuerySelectorExpressions) {
  const char* page = R"(<p id="q">Hi <b>there</b></p>)";
  for (const char* e :
       {"document.querySelector('#q').textContent", "document.querySelector(\"#q\") .innerText;",
        "document.querySelector(`#q`).textContent"}) {
    EXPECT_EQ(eval_query_selector_property(e, page, false), "Hi there") << e;
  }
  // White space may stand before the dot, as above, but not after the opening parenthesis.
  EXPECT_EQ(eval_query_selector_property("document.querySelector( '#q').innerText", page, false),
            std::nullopt);
  EXPECT_EQ(eval_query_selector_property("document.querySelector('#q').innerHTML", page, true),
            "Hi <b>there</b>");
  // Text after the closing quote is left unread; a missing quote at either end gives none.
  EXPECT_EQ(parse_js_string_literal("  'abc' rest"), "abc");
  EXPECT_EQ(parse_js_string_literal("'open"), std::nullopt);
  EXPECT_EQ(parse_js_string_literal("abc"), std::nullopt);
}

}  // namespace
}  // namespace zelk::browser
