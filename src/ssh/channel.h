#pragma once
// A libssh2 channel owned by the caller, and the orderly end of an SCP channel.
#include <libssh2.h>

#include <memory>

#include "ssh/error.h"

namespace zelk::ssh {

// Frees the channel (closing it first when still open); call with the session lock held.
struct ChannelFree {
  void operator()(LIBSSH2_CHANNEL* channel) const { libssh2_channel_free(channel); }
};
using OwnedChannel = std::unique_ptr<LIBSSH2_CHANNEL, ChannelFree>;

// Sends EOF, waits for the remote EOF, closes and waits for the close, in this order; the
// first refusal is the "SSH protocol error: " kind. Blocking mode, session lock held.
SshResult<void> finish_channel(LIBSSH2_SESSION* session, LIBSSH2_CHANNEL* channel);

}  // namespace zelk::ssh
