// The socket layer against the real kernel: binding, broadcasting, probing
// and reading, with a peer socket that sends exactly the bytes under test.
// Both halves meet these tests: the POSIX one natively, the Winsock one
// cross-built and run under wine. Cases that only one platform can pose sit in
// fenced blocks.
#include "net/udpsock.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <filesystem>
#endif

#include "net/protocol.h"
#include "udppeer.h"

namespace tabletmap {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::RunningUnderWine;
using test::UdpPeer;

constexpr auto Timeout = 2s;

// Waits, bounded, until the condition holds; true when it did.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The process's open descriptors (POSIX) or kernel handles (Windows, where a
// socket is a handle): a socket left open shows as one more. Nothing when the
// platform cannot count them.
std::optional<int> OpenDescriptorCount() {
#ifdef _WIN32
  // wine (8.0) answers GetProcessHandleCount with 0 whatever is open, where
  // Windows counts every handle; under wine the count is unknown.
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) == FALSE || count == 0) {
    return std::nullopt;
  }
  return static_cast<int>(count);
#else
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
#endif
}

// The client's socket on ListenPort, and a peer that plays the tablet.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(tablet.IsOpen());
  }

  // Sends from the tablet and waits until the client's socket sees it.
  void Send(const std::string& bytes) {
    ASSERT_TRUE(tablet.SendTo(ListenPort, bytes));
    ASSERT_TRUE(WaitFor([this] { return IsReadable(client.Get()); }));
  }

  SocketsSession session;
  UdpSocket client = UdpSocket::Open(ListenPort);
  UdpPeer tablet{TabletPort};
};

TEST(SocketLayer, StartupAndCleanupSetTheFlag) {
  SocketsCleanup();
  EXPECT_FALSE(SocketsStarted());
  SocketsCleanup();  // a second clean-up without start-up does nothing
  EXPECT_FALSE(SocketsStarted());
  {
    const SocketsSession session;
    EXPECT_TRUE(session.Started());
  }
  EXPECT_FALSE(SocketsStarted());
}

TEST(SocketLayer, BindConflictYieldsMinusOneAndLeavesNoSocketOpen) {
  const SocketsSession session;
  const UdpPeer holder(ListenPort);
  ASSERT_TRUE(holder.IsOpen());
  const std::optional<int> before = OpenDescriptorCount();
  EXPECT_EQ(OpenBroadcastSocket(ListenPort), InvalidSocket);
  EXPECT_EQ(OpenDescriptorCount(), before);

  // A second copy of the client on a port the first one holds fails the same way.
  UdpSocket first = UdpSocket::Open(TabletPort);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(OpenBroadcastSocket(TabletPort), InvalidSocket);
  if (before) {
    EXPECT_EQ(OpenDescriptorCount(), *before + 1);
  }

  // Once the holder has closed, the port can be bound again.
  first.Close();
  const UdpSocket second = UdpSocket::Open(TabletPort);
  EXPECT_TRUE(second.IsOpen());
}

#ifndef _WIN32
// Callers take 0 for "no socket", so the socket must not land on descriptor 0
// when standard input is closed. (Winsock never hands out handle 0.)
TEST(SocketLayer, NeverReturnsDescriptorZero) {
  const int savedInput = ::dup(0);
  if (savedInput < 0) {
    FAIL() << "standard input could not be duplicated";
  }
  ::close(0);
  const SocketHandle handle = OpenBroadcastSocket(ListenPort);
  const bool zeroStillFree = ::fcntl(0, F_GETFD) == -1;
  ::dup2(savedInput, 0);
  ::close(savedInput);
  EXPECT_GT(handle, 0);
  EXPECT_TRUE(zeroStillFree);
  if (handle > 0) {
    CloseSocket(handle);
  }
}
#endif

TEST(SocketLayer, UdpSocketClosesItsHandleAndMovesOwnership) {
  const SocketsSession session;
  UdpSocket moved;
  {
    UdpSocket opened = UdpSocket::Open(ListenPort);
    ASSERT_TRUE(opened.IsOpen());
    moved = std::move(opened);
  }
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_EQ(OpenBroadcastSocket(ListenPort), InvalidSocket);  // still held
  moved = UdpSocket();
  const UdpSocket reopened = UdpSocket::Open(ListenPort);
  EXPECT_TRUE(reopened.IsOpen());
}

// Each payload reaches a peer on the tablet's port through the limited
// broadcast address, byte for byte, from the client's own port.
TEST_F(SocketTest, BroadcastTextSendsTheBytesAsOneDatagram) {
  const std::string payloads[] = {""s,
                                  "a"s,
                                  "Echo: a\0b"s,
                                  "\xCF\xF0\xE8\xE2\xE5\xF2\xFF"s,
                                  std::string(1024, 'x'),
                                  std::string(1500, 'y')};
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.size());
    EXPECT_EQ(BroadcastText(client.Get(), TabletPort, payload), static_cast<int>(payload.size()));
    const auto datagram = tablet.Receive(Timeout);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->bytes, payload);
    EXPECT_EQ(datagram->sourcePort, ListenPort);
  }
}

TEST_F(SocketTest, BroadcastTextOnNoSocketFails) {
  EXPECT_EQ(BroadcastText(InvalidSocket, TabletPort, "a"), -1);
}

TEST_F(SocketTest, PendingByteCountOfAnEmptyQueueAndOfOneDatagram) {
  EXPECT_FALSE(IsReadable(client.Get()));
  EXPECT_EQ(PendingByteCount(client.Get()), 0);
  Send("Echo: 12 chr");
  EXPECT_GT(PendingByteCount(client.Get()), 0);
  EXPECT_EQ(ReceiveText(client.Get(), ListenPort), "Echo: 12 chr");
  EXPECT_EQ(PendingByteCount(client.Get()), 0);
}

TEST(SocketLayer, HandlesThatAreNoSocketGiveMinusOne) {
  const SocketsSession session;
  std::vector<SocketHandle> handles = {InvalidSocket, 100000};
  // A socket that has been closed again.
  const SocketHandle closed = OpenBroadcastSocket(ListenPort);
  ASSERT_GT(closed, 0);
  CloseSocket(closed);
  handles.push_back(closed);
#ifndef _WIN32
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "abc", 3), 3);  // a pipe with bytes waiting
  handles.push_back(pipeEnds[0]);
#endif
  for (const SocketHandle handle : handles) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(IsReadable(handle));
    EXPECT_EQ(PendingByteCount(handle), -1);
    EXPECT_EQ(ReceiveText(handle, ListenPort), "");
  }
#ifndef _WIN32
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
#endif
}

// Empty datagrams are datagrams: the socket is readable while one waits, a
// read takes it off (yielding the empty text), and the datagrams behind come
// in arrival order. Only the byte count stops at an empty head.
TEST_F(SocketTest, EmptyDatagramsAreReadInTurn) {
  Send("");
  EXPECT_TRUE(IsReadable(client.Get()));
  EXPECT_EQ(PendingByteCount(client.Get()), -1);
  EXPECT_TRUE(IsReadable(client.Get()));  // probing took nothing off
  EXPECT_EQ(ReceiveText(client.Get(), ListenPort), "");
  EXPECT_FALSE(IsReadable(client.Get()));
  EXPECT_EQ(PendingByteCount(client.Get()), 0);

  for (const std::string& bytes : {""s, ""s, "abc"s, ""s, "defgh"s}) {
    ASSERT_TRUE(tablet.SendTo(ListenPort, bytes));
  }
  std::vector<std::string> received;
  while (WaitFor([this] { return IsReadable(client.Get()); })) {
    received.push_back(ReceiveText(client.Get(), ListenPort));
    if (received.size() == 5) {
      break;
    }
  }
  EXPECT_EQ(received, (std::vector<std::string>{"", "", "abc", "", "defgh"}));
  EXPECT_FALSE(IsReadable(client.Get()));
}

// Every datagram arrives whole, up to the largest UDP payload, however long
// the one before it was: each read hands over only its own bytes. (The tablet
// texts' 1,024-byte limit is the protocol's, not the socket's.)
TEST_F(SocketTest, ReceiveTextReadsWholeDatagrams) {
  const struct {
    std::string bytes;
    std::string expected;
  } rows[] = {
      {"x", "x"},
      {"Echo: a\0b\xFF"s, "Echo: a\0b\xFF"s},
      {std::string(1024, 'b'), std::string(1024, 'b')},
      {std::string(1025, 'c'), std::string(1025, 'c')},
      {std::string(MaxDatagramPayload, 'd'), std::string(MaxDatagramPayload, 'd')},
      {"y", "y"},
      {std::string(9000, 'e') + "\0f"s, std::string(9000, 'e') + "\0f"s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    Send(row.bytes);
    ASSERT_TRUE(tablet.SendTo(ListenPort, "next"));
    // Compared whole, without printing 64 KiB when they differ.
    const std::string received = ReceiveText(client.Get(), ListenPort);
    EXPECT_TRUE(received == row.expected) << received.size() << " bytes read";
    ASSERT_TRUE(WaitFor([this] { return PendingByteCount(client.Get()) > 0; }));
    EXPECT_EQ(ReceiveText(client.Get(), ListenPort), "next");
  }
}

// The socket stays blocking, yet a read with nothing queued must not hang the
// user-interface thread.
TEST_F(SocketTest, ReceiveTextWithNothingQueuedReturnsAtOnce) {
  EXPECT_EQ(ReceiveText(client.Get(), ListenPort), "");
#ifndef _WIN32
  // Winsock cannot be asked whether a socket blocks; POSIX can.
  const int flags = ::fcntl(client.Get(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
#endif
}

}  // namespace
}  // namespace tabletmap
