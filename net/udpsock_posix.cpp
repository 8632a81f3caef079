// The socket layer on POSIX sockets (Linux first). Where Linux answers
// differently from Winsock, the code below produces the Winsock results.
#include "net/udpsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tabletmap {
namespace {

// POSIX has no library to start; the flag keeps the calling order honest.
bool started = false;

sockaddr_in MakeAddress(std::uint32_t hostAddress, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(hostAddress);
  return address;
}

// Winsock rejects a handle that is not a socket (WSAENOTSOCK), while POSIX
// lets poll and FIONREAD answer for files and pipes too.
bool IsSocket(SocketHandle handle) {
  int type = 0;
  socklen_t length = sizeof type;
  return handle >= 0 && ::getsockopt(handle, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

// The one buffer that every read on this thread goes through, made at the
// thread's first read. A datagram may be 64 KiB long: allocating that much
// for each one, let alone zeroing it, would cost more than reading most of
// them. Not zeroed, since a read writes every byte that is then copied out.
char* ReadBuffer() {
  thread_local const std::unique_ptr<char[]> buffer =
      std::make_unique_for_overwrite<char[]>(MaxDatagramPayload);
  return buffer.get();
}

}  // namespace

bool SocketsStarted() { return started; }

void SocketsStartup() { started = true; }

void SocketsCleanup() {
  // No blocking call to cancel and no library to shut down on POSIX.
  started = false;
}

SocketHandle OpenBroadcastSocket(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    return InvalidSocket;
  }
  // Callers take 0 for "no socket". POSIX hands out descriptor 0 when standard
  // input is closed; such a socket would hold the port while counting as
  // absent, so it moves to a higher descriptor.
  if (fd == 0) {
    const int moved = ::fcntl(fd, F_DUPFD, 1);
    ::close(fd);
    if (moved < 0) {
      return InvalidSocket;
    }
    fd = moved;
  }
  // No SO_REUSEADDR: a port that another socket holds must make the bind fail.
  const sockaddr_in local = MakeAddress(INADDR_ANY, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return InvalidSocket;
  }
  const int broadcast = 32;  // any non-zero value turns the option on
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0) {
    ::close(fd);
    return InvalidSocket;
  }
  return fd;
}

int BroadcastText(SocketHandle handle, std::uint16_t port, std::string_view text) {
  const sockaddr_in to = MakeAddress(INADDR_BROADCAST, port);
  const ssize_t sent = ::sendto(handle, text.data(), text.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A UDP datagram never exceeds 65,535 bytes, so the count fits an int.
  return sent < 0 ? -1 : static_cast<int>(sent);
}

bool IsReadable(SocketHandle handle) {
  if (!IsSocket(handle)) {
    return false;
  }
  // poll rather than select: an fd_set cannot hold descriptors from
  // FD_SETSIZE up. The events are those select counts as readable.
  pollfd probe{handle, POLLIN, 0};
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::int32_t PendingByteCount(SocketHandle handle) {
  const bool readable = IsReadable(handle);
  if (!IsSocket(handle)) {
    return -1;
  }
  // Linux's FIONREAD on a UDP socket reports the size of the first queued
  // datagram only (Winsock reports the total).
  int count = 0;
  if (::ioctl(handle, FIONREAD, &count) < 0 || count < 0) {
    return -1;
  }
  if (count == 0 && readable) {
    return -1;  // readable with zero bytes at the head: an empty datagram
  }
  return count;
}

std::string ReceiveText(SocketHandle handle, std::uint16_t port) {
  sockaddr_in sender = MakeAddress(INADDR_ANY, port);
  socklen_t senderLength = sizeof sender;
  char* const buffer = ReadBuffer();
  // An IPv4 datagram never carries more than MaxDatagramPayload bytes, so the
  // read takes it whole. Should one ever be longer, Linux would silently hand
  // over its first bytes; MSG_TRUNC makes it report the datagram's real
  // length instead, so that it is dropped whole as on Winsock. MSG_DONTWAIT
  // because Linux may discard a datagram with a bad checksum after the probe
  // said "readable", and the socket itself stays blocking.
  const ssize_t received = ::recvfrom(handle, buffer, MaxDatagramPayload, MSG_TRUNC | MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received <= 0 || received > MaxDatagramPayload) {
    return {};
  }
  return {buffer, static_cast<std::size_t>(received)};
}

void CloseSocket(SocketHandle handle) { ::close(handle); }

}  // namespace tabletmap
