/*
 * Runs real shells through the terminal write and read calls and checks byte offsets, paging, the
 * read cap, the JSON form and the error texts. A test types a command, polls until its result
 * shows up, and only then reads by offset, because the shell prints in its own time. The awaited
 * text is one the shell has to produce itself, so the echo of the typed line cannot end the wait
 * early.
 */
#include "core/terminal_io.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "terminal/service.h"
#include "terminal_fixture.h"

namespace zelk::core::testing {
namespace {

class TerminalIoTest : public TerminalTest {
 protected:
  // The session's end offset: a read from beyond it answers nothing, at the end.
  std::uint64_t end_offset(const MadeTerminal& t) {
    // An offset past the end is moved back to the end, and a limit of 0 asks for no bytes. The
    // result is dereferenced unchecked, so the session must still be registered.
    return read_terminal_output(core(), t.handle, std::numeric_limits<std::uint64_t>::max(), 0)
        ->offset;
  }
};

TEST_F(TerminalIoTest, InputReachesTheShellAndOutputReadsBackByOffset) {
  const auto t = make_running();
  // The echoed line holds "6*7", so "42x" can only come from the shell having run the command.
  write(t, "echo $((6*7))x\n");
  ASSERT_TRUE(wait_output(t, "42x"));

  const auto whole = read_terminal_output(core(), t.handle, std::nullopt, std::nullopt);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->offset, 0u);
  EXPECT_FALSE(whole->truncated);
  EXPECT_EQ(whole->next_offset, whole->bytes.size());

  // Paging with next_offset gives the same bytes without gaps or repeats.
  std::string paged;
  std::uint64_t at = 0;
  // The shell may print more, such as a prompt, after the first read. The loop therefore stops at
  // the end of that read, and its last page of up to 7 bytes may run past it, which is why only
  // the prefix is compared below.
  while (at < whole->next_offset) {
    auto page = read_terminal_output(core(), t.handle, at, 7);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->offset, at);
    paged += page->bytes;
    at = page->next_offset;
  }
  EXPECT_EQ(paged.substr(0, whole->bytes.size()), whole->bytes);

  const auto beyond = read_terminal_output(core(), t.handle, 1u << 30, std::nullopt);
  EXPECT_EQ(beyond->offset, beyond->next_offset);
  EXPECT_GE(beyond->offset, whole->next_offset);
  EXPECT_TRUE(beyond->bytes.empty());
  EXPECT_FALSE(beyond->truncated);

  // A limit of 0 inside the kept range stays at the offset asked for; only an offset beyond the
  // end is moved.
  const auto none = read_terminal_output(core(), t.handle, 3, 0);
  EXPECT_EQ(none->offset, 3u);
  EXPECT_EQ(none->next_offset, 3u);
  EXPECT_TRUE(none->bytes.empty());
}

TEST_F(TerminalIoTest, ReadsAreCappedAndReportLostOutput) {
  const auto t = make_running();
  // More than the 1 MiB a session keeps.
  write(t, "head -c 1200000 /dev/zero | tr '\\0' x; echo done$((1+1))\n");
  ASSERT_TRUE(zelk::testing::wait_until(
      [&] {
        const auto end = end_offset(t);
        // The offset is unsigned, so the step back is limited to what exists: an end of 40 reads
        // from 0, an end of 1200100 from 1200036.
        auto tail = read_terminal_output(core(), t.handle, end - std::min<std::uint64_t>(end, 64),
                                         std::nullopt);
        return end > 1200000 && tail->bytes.find("done2") != std::string::npos;
      },
      std::chrono::seconds(30)));

  const auto capped = read_terminal_output(core(), t.handle, std::nullopt, 1000000);
  ASSERT_TRUE(capped);
  // The limit of 1000000 is cut to 256 * 1024 = 262144 bytes.
  EXPECT_EQ(capped->bytes.size(), 262144u);
  EXPECT_GT(capped->offset, 0u);
  EXPECT_FALSE(capped->truncated);  // no offset asked for: the oldest kept byte

  // Byte 0 has been dropped by now, so the read starts at the oldest kept byte and says so through
  // truncated. The limit of 10 counts from there, not from the offset asked for.
  const auto lost = read_terminal_output(core(), t.handle, 0, 10);
  EXPECT_TRUE(lost->truncated);
  EXPECT_EQ(lost->offset, capped->offset);
  EXPECT_EQ(lost->next_offset, lost->offset + 10);
}

TEST_F(TerminalIoTest, SplitCharacterShowsAsReplacementWhileBytesStayExact) {
  const auto t = make_running();
  // The octal escapes are the bytes C3 A9, one two-byte UTF-8 character. The echoed line shows the
  // escapes as typed, so the marker matches only what printf wrote.
  write(t, "printf 'Z\\303\\251Z\\n'\n");
  const std::string marker = "Z\xC3\xA9Z";
  ASSERT_TRUE(wait_output(t, marker));
  const auto at = output(t).find(marker);

  // The surface text is echoed as given, upper-case UUID included.
  std::string upper = t.handle;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-casing also changed the 8-character prefix, which is put back so that just the UUID
  // differs in case.
  upper.replace(0, 8, "surface:");
  // Two bytes from the marker are Z and C3, which cuts the character in half. In the JSON, "data"
  // shows the half as U+FFFD (EF BF BD), while "bytes" keeps 90 and 195, so a client can join
  // pages exactly.
  const auto first = read_terminal_output(core(), upper, at, 2);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->surface, upper);
  EXPECT_EQ(first->bytes, "Z\xC3");
  nlohmann::json j = *first;
  EXPECT_EQ(j["data"], "Z\xEF\xBF\xBD");
  EXPECT_EQ(j["bytes"], nlohmann::json({90, 195}));

  const auto second = read_terminal_output(core(), t.handle, first->next_offset, 2);
  EXPECT_EQ(second->bytes, "\xA9Z");
}

TEST_F(TerminalIoTest, FaultsOfWritesAndReads) {
  const auto t = make_running();
  const auto unknown = text::Uuid::new_v4();
  EXPECT_EQ(write_terminal_input(core(), "pane:" + unknown.to_string(), "x").error(),
            "invalid surface handle, expected surface:<uuid>");
  // A session that is gone is told apart by its kind, not by searching the text.
  const auto gone = protocol::Error::not_found("Session not found: " + unknown.to_string());
  EXPECT_EQ(write_terminal_input(core(), surface_handle(unknown), "x").error(), gone);
  EXPECT_EQ(read_terminal_output(core(), surface_handle(unknown), 5, 1).error(), gone);
  EXPECT_TRUE(read_terminal_output(core(), "surface:zz", 0, 1)
                  .error()
                  .text.starts_with("invalid surface id: "));

  EXPECT_TRUE(write_terminal_input(core(), t.handle, ""));  // nothing to send still succeeds
  // A shell that exits by itself leaves its session registered, so the later write gets the "has
  // exited" error and not the "not found" one.
  write(t, "exit\n");
  ASSERT_TRUE(wait_session_ended(t));
  EXPECT_EQ(write_terminal_input(core(), t.handle, "x").error(),
            "Internal error: terminal session has exited");
}

}  // namespace
}  // namespace zelk::core::testing
