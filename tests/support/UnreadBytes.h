// Bytes sent on a loopback TCP connection that the other end's process has
// not read yet, for tests that must know their peer has taken what they sent.
#pragma once

namespace testsupport {

// The sender's unacknowledged bytes plus the receive queue of the other end
// of the loopback connection (from /proc/net/tcp). Negative when the
// connection cannot be found.
long long unreadBytes(int senderFd);

}  // namespace testsupport
