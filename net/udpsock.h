// Broadcast socket layer: plain functions over the platform's UDP sockets.
// Every platform answer is turned into the results callers expect (a count,
// -1, the empty text); nothing raises, nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabletmap {

// The platform's socket handle carried as a signed 32-bit integer. Callers
// treat any value not greater than 0 as "no socket".
using SocketHandle = std::int32_t;
inline constexpr SocketHandle InvalidSocket = -1;

// Receive buffer size: a longer datagram is consumed and yields the empty text.
inline constexpr int ReceiveBufferSize = 1024;

// True once SocketsStartup succeeded.
[[nodiscard]] bool SocketsStarted();

void SocketsStartup();
void SocketsCleanup();

[[nodiscard]] SocketHandle OpenBroadcastSocket(std::uint16_t port);
int BroadcastText(SocketHandle handle, std::uint16_t port, std::string_view text);
[[nodiscard]] bool IsReadable(SocketHandle handle);
[[nodiscard]] std::int32_t PendingByteCount(SocketHandle handle);
[[nodiscard]] std::string ReceiveText(SocketHandle handle, std::uint16_t port);

// The platform's closesocket.
void CloseSocket(SocketHandle handle);

}  // namespace tabletmap
