// POSIX implementation of the tests' peer socket (the Winsock one is udppeer_win.cpp).
#include "udppeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace tabletmap::test {

// The POSIX build never runs under wine.
bool RunningUnderWine() { return false; }

// Port 0 lets the system choose; getsockname reads back the port actually bound. Any failure
// closes the socket and leaves fd_ at -1 and port_ at 0, so IsOpen is false.
UdpPeer::UdpPeer(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) {
    return;
  }
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof local;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(local.sin_port);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool UdpPeer::SendTo(std::uint16_t port, std::string_view bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto sent = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A UDP send goes out whole or not at all, so matching the full size is the success test.
  return sent == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> UdpPeer::Receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  // poll returns 0 on timeout and a negative value on error, and both give nothing; a negative
  // timeout makes poll wait without limit.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
    return std::nullopt;
  }
  // 65536 bytes hold any IPv4 UDP payload, so no datagram is cut short.
  std::array<char, 65536> buffer{};
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const auto received =
      ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (received < 0) {
    return std::nullopt;
  }
  return Datagram{std::string(buffer.data(), static_cast<std::size_t>(received)),
                  ntohs(from.sin_port)};
}

}  // namespace tabletmap::test
