#include "core/terminal_event_forwarder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"
#include "protocol/wire.h"

namespace zelk::core {
namespace {

TEST(TerminalEventPayloads, OutputCarriesTheBytesUnchanged) {
  const auto surface = *text::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  const terminal::OutputEvent out{surface,
                                  std::make_shared<const std::string>("\xff\x00"
                                                                      "a",
                                                                      3),
                                  7};
  EXPECT_EQ(json::dump_compact(terminal_output_payload(out)),
            R"({"data_base64":"/wBh","next_offset":10,"offset":7,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
}

TEST(TerminalEventPayloads, HandBuiltOutputLineMatchesTheGeneralWriter) {
  std::string buffer = "left over from an earlier, longer event line";
  for (const std::string& bytes : {std::string(), std::string("a"), std::string(32768, '\xfe')}) {
    const terminal::OutputEvent out{text::Uuid::new_v4(),
                                    std::make_shared<const std::string>(bytes), 1ull << 40};
    EXPECT_EQ(terminal_output_line(out, buffer),
              protocol::serialize_host_event("terminal-output", terminal_output_payload(out)));
  }
}

TEST(TerminalEventPayloads, AbsentExitFactsAreNull) {
  const auto surface = *text::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
  terminal::ExitEvent bare;
  bare.surface_id = surface;
  EXPECT_EQ(json::dump_compact(terminal_exit_payload(bare)),
            R"({"error":null,"exit_code":null,"expected":false,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
  terminal::ExitEvent failed = bare;
  failed.exit_code = -1;
  failed.error = "read failed";
  failed.expected = true;
  EXPECT_EQ(json::dump_compact(terminal_exit_payload(failed)),
            R"({"error":"read failed","exit_code":-1,"expected":true,)"
            R"("surface":"surface:0f0e0d0c-0b0a-4908-8706-050403020100"})");
}

}  // namespace
}  // namespace zelk::core
