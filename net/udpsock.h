// Broadcast socket layer: plain functions over the platform's UDP sockets.
// Every platform answer is turned into the results callers expect (a count,
// -1, the empty text); nothing raises, nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tabletmap {

// The platform's socket handle carried as a signed 32-bit integer. Callers
// treat any value not greater than 0 as "no socket".
using SocketHandle = std::int32_t;
inline constexpr SocketHandle InvalidSocket = -1;

// The largest UDP payload over IPv4 (65,535 bytes less the IP and UDP
// headers): every datagram the socket can be handed fits one read.
inline constexpr int MaxDatagramPayload = 65507;

// True once SocketsStartup succeeded (and until SocketsCleanup).
[[nodiscard]] bool SocketsStarted();

// Starts the platform's sockets library for the process; failure is not
// reported, later socket calls then simply fail.
void SocketsStartup();
// Shuts the library down again; does nothing unless the start-up succeeded.
void SocketsCleanup();

// A UDP socket bound to 0.0.0.0:port with broadcast permission and no address
// reuse, so a port that another socket holds yields -1. Never returns 0.
[[nodiscard]] SocketHandle OpenBroadcastSocket(std::uint16_t port);
// Sends the text's bytes as one datagram to 255.255.255.255:port (the empty
// text as a zero-length datagram); the bytes sent, or -1.
int BroadcastText(SocketHandle handle, std::uint16_t port, std::string_view text);
// Probes without waiting whether the socket has something to read.
[[nodiscard]] bool IsReadable(SocketHandle handle);
// Bytes waiting in the receive queue: 0 when nothing is queued, more than 0
// when bytes wait, -1 on failure or when the socket is readable but the bytes
// it can count are none. Windows sums every queued datagram; Linux (and wine)
// count the first one only, so there an empty datagram at the head gives -1
// whatever waits behind it. Whether a datagram waits, empty or not, is what
// IsReadable says.
[[nodiscard]] std::int32_t PendingByteCount(SocketHandle handle);
// Takes one datagram off the queue, whole, up to MaxDatagramPayload bytes. A
// failed or empty read, and a datagram the platform cut short (which is
// consumed), yield the empty text. The bytes pass through one buffer that is
// kept for the thread's later reads. The port does not select anything; the
// sender is not reported.
[[nodiscard]] std::string ReceiveText(SocketHandle handle, std::uint16_t port);

// The platform's closesocket.
void CloseSocket(SocketHandle handle);

// Holds the sockets library started for as long as it lives.
class SocketsSession {
 public:
  SocketsSession() { SocketsStartup(); }
  SocketsSession(const SocketsSession&) = delete;
  SocketsSession& operator=(const SocketsSession&) = delete;
  ~SocketsSession() { SocketsCleanup(); }

  [[nodiscard]] bool Started() const { return SocketsStarted(); }
};

// Owns one socket handle and closes it when destroyed. Handles not greater
// than 0 count as "no socket" and are never closed.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(SocketHandle handle) : handle_(handle) {}
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept : handle_(other.Release()) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  ~UdpSocket() { Close(); }

  // Opens a broadcast socket on the port; check IsOpen().
  [[nodiscard]] static UdpSocket Open(std::uint16_t port) {
    return UdpSocket(OpenBroadcastSocket(port));
  }

  [[nodiscard]] SocketHandle Get() const { return handle_; }
  [[nodiscard]] bool IsOpen() const { return handle_ > 0; }

  void Close() { Reset(InvalidSocket); }
  // Gives up ownership without closing; the caller closes the handle.
  [[nodiscard]] SocketHandle Release() { return std::exchange(handle_, InvalidSocket); }

 private:
  void Reset(SocketHandle handle) {
    const SocketHandle old = std::exchange(handle_, handle);
    if (old > 0) {
      CloseSocket(old);
    }
  }

  SocketHandle handle_ = InvalidSocket;
};

}  // namespace tabletmap
