// How the POSIX socket layer counts the bytes behind an empty datagram at the
// head of the queue, chosen explicitly so each way can be exercised.
#pragma once

#include <cstdint>

#include "net/udpsock.h"

namespace tabletmap::posix {

enum class QueueWalk {
  // Walk the queue with a peek offset (SO_PEEK_OFF), summing every datagram.
  PeekOffset,
  // For kernels that refuse peek offsets on UDP: report the empty head as one
  // byte waiting, so the next read takes it off (reading it has no effect)
  // and the queue behind it moves on.
  HeadOnly,
};

// PendingByteCount with the chosen walk; PeekOffset falls back to HeadOnly
// when the kernel refuses the peek offset.
[[nodiscard]] std::int32_t PendingByteCount(SocketHandle handle, QueueWalk walk);

}  // namespace tabletmap::posix
