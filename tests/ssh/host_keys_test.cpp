// The known_hosts verdict on an offered key: malformed hashed entries are passed over (libssh2
// would keep them and leak on every check, which the leak checker of this build reports), and
// the entries around them still decide.
#include "ssh/host_keys.h"

#include <gtest/gtest.h>
#include <libssh2.h>

#include <memory>
#include <string>

namespace zelk::ssh {
namespace {

struct SessionFree {
  void operator()(LIBSSH2_SESSION* session) const { libssh2_session_free(session); }
};

TEST(SshHostKeys, MalformedHashedEntriesArePassedOverAndTheOthersStillDecide) {
  ASSERT_EQ(libssh2_init(0), 0);
  std::unique_ptr<LIBSSH2_SESSION, SessionFree> session(libssh2_session_init());
  ASSERT_TRUE(session);
  const std::string blob(51, 'k');  // an Ed25519 key blob's length
  const std::string other(51, 'o');
  // 20-byte salts and hashes encode as 28 characters; these decode to other lengths or not at
  // all, and list another key.
  std::string malformed;
  // Blanks before a line's name hide nothing: libssh2 reads past them.
  for (const char* name : {"|1|MxjofWPiQoTjM+WQU5niXEf=|UNMrlkprXOX9eR5qE2n7QGuMZWxSbqA=",
                           "|1|c2hvcnQ=|c2hvcnQ=", "|1|no-bar-here", "|1|!!!!|????",
                           " |1|c2hvcnQ=|c2hvcnQ=", "\t |1|MxjofWTiQo:jM+WQ5UinXElfNrM=|a2V5"}) {
    malformed += known_hosts_line(name, "ssh-ed25519", other);
  }
  struct Case {
    std::string listed;
    int verdict;
  };
  const Case cases[] = {
      {"", LIBSSH2_KNOWNHOST_CHECK_NOTFOUND},
      {known_hosts_line("build.local", "ssh-ed25519", blob), LIBSSH2_KNOWNHOST_CHECK_MATCH},
      {known_hosts_line("build.local", "ssh-ed25519", other), LIBSSH2_KNOWNHOST_CHECK_MISMATCH},
  };
  for (const auto& c : cases) {
    const auto verdict = known_hosts_verdict(session.get(), malformed + c.listed, "build.local",
                                             blob, LIBSSH2_KNOWNHOST_KEY_ED25519);
    ASSERT_TRUE(verdict) << c.listed;
    EXPECT_EQ(*verdict, c.verdict) << c.listed;
  }
}

}  // namespace
}  // namespace zelk::ssh
