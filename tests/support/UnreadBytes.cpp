/*
 * Adds the sender's SIOCOUTQ count to the receive queue that /proc/net/tcp reports for the peer
 * socket, finding the peer's row by the connection's two ports.
 */
#include "UnreadBytes.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

long long unreadBytes(int senderFd) {
  int queued = 0;
  if (ioctl(senderFd, SIOCOUTQ, &queued) != 0) return -1;
  sockaddr_in sender{};
  sockaddr_in receiver{};
  socklen_t length = sizeof(sender);
  if (getsockname(senderFd, reinterpret_cast<sockaddr*>(&sender), &length) != 0) return -1;
  length = sizeof(receiver);
  if (getpeername(senderFd, reinterpret_cast<sockaddr*>(&receiver), &length) != 0) return -1;
  char local[32];
  char remote[32];
  // The peer's row has the receiver's port as its local end and the sender's port as its remote
  // end, each written as four upper-case hex digits as the table shows them.
  snprintf(local, sizeof(local), "0100007F:%04X", ntohs(receiver.sin_port));
  snprintf(remote, sizeof(remote), "0100007F:%04X", ntohs(sender.sin_port));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localField, remoteField, state, queues;
    fields >> slot >> localField >> remoteField >> state >> queues;
    if (localField != local || remoteField != remote) continue;
    const size_t colon = queues.find(':');
    if (colon == std::string::npos) return -1;
    // The queues field reads tx:rx in hex; the part after the colon is the peer's receive queue,
    // so "00000000:0000001A" adds 26.
    return queued + std::stoll(queues.substr(colon + 1), nullptr, 16);
  }
  return -1;
}

}  // namespace testsupport
