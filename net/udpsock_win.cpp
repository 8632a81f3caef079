// The socket layer on Winsock 2 (ws2_32), asking for version 1.1 at start-up.
#include "net/udpsock.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace tabletmap {
namespace {

bool started = false;

// SOCKET is pointer-sized, but Windows keeps socket handles within 32 bits;
// sign extension maps -1 back to INVALID_SOCKET.
SOCKET ToSocket(SocketHandle handle) {
  return static_cast<SOCKET>(static_cast<std::intptr_t>(handle));
}

sockaddr_in MakeAddress(u_long hostAddress, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(hostAddress);
  return address;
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

void SocketsStartup() {
  WSADATA data{};
  started = ::WSAStartup(MAKEWORD(1, 1), &data) == 0;  // version word 0x0101
}

void SocketsCleanup() {
  if (!started) {
    return;
  }
  // A Winsock 1.1 blocking call driven by a blocking hook can still be in
  // progress underneath (the hook dispatches window messages); cancel it
  // before the library goes away. ws2_32 still exports both calls for 1.1
  // callers such as this one.
  if (::WSAIsBlocking() != FALSE) {
    ::WSACancelBlockingCall();
  }
  ::WSACleanup();
  started = false;
}

SocketHandle OpenBroadcastSocket(std::uint16_t port) {
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    return InvalidSocket;
  }
  // No SO_REUSEADDR: a port that another socket holds must make the bind fail.
  const sockaddr_in local = MakeAddress(INADDR_ANY, port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof local)) != 0) {
    ::closesocket(s);
    return InvalidSocket;
  }
  const int broadcast = 32;  // any non-zero value turns the option on
  if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                   static_cast<int>(sizeof broadcast)) != 0) {
    ::closesocket(s);
    return InvalidSocket;
  }
  return static_cast<SocketHandle>(static_cast<std::intptr_t>(s));
}

int BroadcastText(SocketHandle handle, std::uint16_t port, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return -1;  // longer than any datagram, and than sendto's length can say
  }
  const sockaddr_in to = MakeAddress(INADDR_BROADCAST, port);
  return ::sendto(ToSocket(handle), text.data(), static_cast<int>(text.size()), 0,
                  reinterpret_cast<const sockaddr*>(&to), static_cast<int>(sizeof to));
}

bool IsReadable(SocketHandle handle) {
  // Winsock's fd_set is a list of handles, so any handle value fits.
  fd_set readSet{};
  FD_ZERO(&readSet);
  FD_SET(ToSocket(handle), &readSet);
  timeval noWait{0, 0};
  return ::select(0, &readSet, nullptr, nullptr, &noWait) > 0;
}

std::int32_t PendingByteCount(SocketHandle handle) {
  const bool readable = IsReadable(handle);
  // Winsock answers the total over all queued datagrams.
  u_long count = 0;
  if (::ioctlsocket(ToSocket(handle), FIONREAD, &count) != 0) {
    return -1;
  }
  if (count == 0 && readable) {
    return -1;  // readable, yet no bytes: only empty datagrams are queued
  }
  return static_cast<std::int32_t>(
      std::min<u_long>(count, static_cast<u_long>(std::numeric_limits<std::int32_t>::max())));
}

std::string ReceiveText(SocketHandle handle, std::uint16_t port) {
  // The socket blocks, and Winsock has no per-call "don't wait" flag: with
  // nothing queued recvfrom would hang the user-interface thread, so the
  // zero-wait probe goes first, as the POSIX half's MSG_DONTWAIT does.
  if (!IsReadable(handle)) {
    return {};
  }
  sockaddr_in sender = MakeAddress(INADDR_ANY, port);
  int senderLength = static_cast<int>(sizeof sender);
  char* const buffer = ReadBuffer();
  // An IPv4 datagram never carries more than MaxDatagramPayload bytes, so the
  // read takes it whole. A longer one would fail with WSAEMSGSIZE, and the
  // read discards it.
  const int received = ::recvfrom(ToSocket(handle), buffer, MaxDatagramPayload, 0,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received <= 0) {
    return {};
  }
  return {buffer, static_cast<std::size_t>(received)};
}

void CloseSocket(SocketHandle handle) { ::closesocket(ToSocket(handle)); }

}  // namespace tabletmap
