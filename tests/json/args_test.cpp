#include "json/args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::json {
namespace {

using nlohmann::json;

TEST(ArgReaders, FirstKeyOfTheWantedTypeWins) {
  const json args = json::parse(R"({"workspace_root":7,"workspaceRoot":"/w","empty":"",
                                    "flag":"true","on":false,"n":-3,"big":18446744073709551615,
                                    "f":2.5,"nul":null})");
  EXPECT_EQ(arg_string_any(args, {"workspace_root", "workspaceRoot"}), "/w");
  EXPECT_EQ(arg_string_any(args, {"missing"}), std::nullopt);
  // An empty text is a given text; only absence or another type is "not given".
  EXPECT_EQ(arg_string_any(args, {"empty"}), "");

  EXPECT_TRUE(arg_bool_any(args, {"flag"}, true));  // the text "true" is not a boolean
  EXPECT_FALSE(arg_bool_any(args, {"flag", "on"}, true));
  EXPECT_EQ(arg_opt_bool_any(args, {"flag"}), std::nullopt);

  EXPECT_EQ(arg_u64_any(args, {"n", "big"}), 18446744073709551615u);
  EXPECT_EQ(arg_u64_any(args, {"f"}), std::nullopt);
  EXPECT_EQ(arg_i64_any(args, {"big", "n"}), -3);
  EXPECT_EQ(arg_f64_any(args, {"workspaceRoot", "n"}), -3.0);
  EXPECT_EQ(arg_f64_any(args, {"f"}), 2.5);

  EXPECT_EQ(arg_value_any(args, {"nul", "missing"}), nullptr);
  ASSERT_NE(arg_value_any(args, {"nul", "on"}), nullptr);
  EXPECT_EQ(*arg_value_any(args, {"nul", "on"}), false);
}

TEST(ArgReaders, PortIsDecidedByTheFirstNonNegativeInteger) {
  struct Case {
    const char* args;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {R"({"port":22})", 22},
      {R"({"port":65535})", 65535},
      {R"({"port":70000,"p":22})", std::nullopt},
      {R"({"port":-1,"p":22})", 22},
      {R"({"port":22.0,"p":23})", 23},
      {R"({"port":"22","p":24})", 24},
      {R"({"port":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arg_port_any(json::parse(c.args), {"port", "p"}), c.port) << c.args;
  }
}

TEST(ArgReaders, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  for (const json& args : {json(nullptr), json::array({"workspace"}), json("workspace"), json(3)}) {
    EXPECT_EQ(arg_string_any(args, {"workspace"}), std::nullopt);
    EXPECT_TRUE(arg_bool_any(args, {"workspace"}, true));
    EXPECT_EQ(arg_port_any(args, {"workspace"}), std::nullopt);
    EXPECT_EQ(arg_value_any(args, {"workspace"}), nullptr);
  }
}

TEST(ArgAdapters, RequiredAndDefaults) {
  const json args = json::parse(R"({"workspace":"w1","pane":3})");
  EXPECT_EQ(required(arg_string_any(args, {"workspace"}), "workspace required"), "w1");
  const auto missing = required(arg_string_any(args, {"pane"}), "pane required");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "pane required");

  EXPECT_EQ(or_default(arg_string_any(args, {"title"}), "Workspace"), "Workspace");
  EXPECT_EQ(or_default(std::string("mine"), "Workspace"), "mine");
  EXPECT_EQ(string_or_default_clone(std::nullopt, "fallback"), "fallback");
  EXPECT_EQ(string_or_default_clone(std::nullopt, " \t\n"), std::nullopt);
  EXPECT_EQ(string_or_default_clone(std::string(""), "fallback"), "");
}

TEST(ArgAdapters, SmallConverters) {
  const json big = json::parse("18446744073709551615");
  const json negative = -1;
  const json fraction = 1.5;
  EXPECT_EQ(value_as_u64(&big), 18446744073709551615u);
  EXPECT_EQ(value_as_u64(&negative), std::nullopt);
  EXPECT_EQ(value_as_u64(&fraction), std::nullopt);
  EXPECT_EQ(value_as_u64(nullptr), std::nullopt);

  EXPECT_EQ(offset_or_arg(5, json{{"offset", 9}}), 5);
  EXPECT_EQ(offset_or_arg(std::nullopt, json{{"offset", -9}}), -9);
  EXPECT_EQ(offset_or_arg(std::nullopt, json::parse(R"({"offset":18446744073709551615})")),
            std::nullopt);
  EXPECT_EQ(offset_or_arg(std::nullopt, json{{"offset", 1.0}}), std::nullopt);

  EXPECT_EQ(parse_optional_json(std::string(R"({"a":[1]})")), json::parse(R"({"a":[1]})"));
  EXPECT_EQ(parse_optional_json(std::string("{")), std::nullopt);
  EXPECT_EQ(parse_optional_json(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zelk::json
