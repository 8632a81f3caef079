// Winsock implementation of the tests' peer socket (the POSIX one is udppeer.cpp).
#include "udppeer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tabletmap::test {

// wine's ntdll exports its version; Windows' does not.
bool RunningUnderWine() {
  // GetModuleHandleA only looks up a module already loaded, and ntdll is loaded in every Windows
  // process, so the lookup of wine's export alone decides.
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

UdpPeer::UdpPeer(std::uint16_t port) {
  // Winsock counts start-ups, so the peer holds the library on its own, apart
  // from the session of the socket layer under test.
  WSADATA data{};
  // started_ stays true even when the socket below fails, so the destructor still balances this
  // start-up with WSACleanup.
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!started_) {
    return;
  }
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    return;
  }
  const BOOL on = TRUE;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // In and out for getsockname, which writes back the bound port, the system's choice when `port`
  // was 0.
  int length = static_cast<int>(sizeof local);
  if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                   static_cast<int>(sizeof on)) != 0 ||
      ::bind(s, reinterpret_cast<const sockaddr*>(&local), static_cast<int>(sizeof local)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::closesocket(s);
    return;
  }
  fd_ = s;
  port_ = ntohs(local.sin_port);
}

UdpPeer::~UdpPeer() {
  if (fd_ != NoSocket) {
    ::closesocket(fd_);
  }
  // One WSACleanup for this peer's own WSAStartup, leaving the count of the socket layer under
  // test as it was.
  if (started_) {
    ::WSACleanup();
  }
}

bool UdpPeer::SendTo(std::uint16_t port, std::string_view bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sendto takes an int length, so the size is clamped to INT_MAX; a larger view then cannot match
  // and SendTo returns false.
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int sent = ::sendto(fd_, bytes.data(), length, 0, reinterpret_cast<const sockaddr*>(&to),
                            static_cast<int>(sizeof to));
  // SOCKET_ERROR is negative and is checked before the cast, so it can never compare equal to the
  // size.
  return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::optional<Datagram> UdpPeer::Receive(std::chrono::milliseconds timeout) const {
  fd_set readSet{};
  FD_ZERO(&readSet);
  FD_SET(fd_, &readSet);
  // The timeout is split into seconds and microseconds for timeval: 1500 ms gives 1500000 µs, so
  // {1, 500000}.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval wait{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
  // Winsock ignores select's first argument; 0 on timeout and SOCKET_ERROR on failure both give
  // nothing.
  if (::select(0, &readSet, nullptr, nullptr, &wait) <= 0) {
    return std::nullopt;
  }
  // On the heap, large enough for any IPv4 UDP payload.
  std::vector<char> buffer(65536);
  sockaddr_in from{};
  int length = static_cast<int>(sizeof from);
  const int received = ::recvfrom(fd_, buffer.data(), static_cast<int>(buffer.size()), 0,
                                  reinterpret_cast<sockaddr*>(&from), &length);
  if (received < 0) {
    return std::nullopt;
  }
  return Datagram{std::string(buffer.data(), static_cast<std::size_t>(received)),
                  ntohs(from.sin_port)};
}

}  // namespace tabletmap::test
