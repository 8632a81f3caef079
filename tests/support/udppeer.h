// A peer UDP socket for tests: plays the tablet (or a second program) with
// exactly the bytes under test, and reports what it received and from where.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabletmap::test {

struct Datagram {
  std::string bytes;
  std::uint16_t sourcePort = 0;
};

// True when the test runs under wine rather than on Windows or POSIX: some
// of wine's socket answers differ from Windows', and tests say where.
[[nodiscard]] bool RunningUnderWine();

class UdpPeer {
 public:
  // Binds 0.0.0.0:port (0 for any free port) with the broadcast option, so
  // datagrams sent to 255.255.255.255 reach it too. Check IsOpen().
  explicit UdpPeer(std::uint16_t port = 0);
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  ~UdpPeer();

  [[nodiscard]] bool IsOpen() const { return fd_ != NoSocket; }
  [[nodiscard]] std::uint16_t Port() const { return port_; }

  // Sends to 127.0.0.1:port; true when the whole datagram went out.
  bool SendTo(std::uint16_t port, std::string_view bytes) const;

  // Waits up to `timeout` for one datagram (of any size up to 64 KiB).
  [[nodiscard]] std::optional<Datagram> Receive(std::chrono::milliseconds timeout) const;

 private:
#ifdef _WIN32
  using Socket = std::uintptr_t;  // Winsock's SOCKET
  static constexpr Socket NoSocket = ~Socket{0};
  bool started_ = false;  // this peer's own WSAStartup succeeded
#else
  using Socket = int;
  static constexpr Socket NoSocket = -1;
#endif
  Socket fd_ = NoSocket;
  std::uint16_t port_ = 0;
};

}  // namespace tabletmap::test
