/*
 * Exercises the two streams made over one socket descriptor: the input turns received bytes into
 * chunks until the peer is done, the output sends each chunk written to it. The tests mostly use a
 * local socket pair, with the test playing the peer through raw calls. Two of them pass in their
 * own receive function, to count calls or to script errors, and the last one runs over loopback
 * TCP. Writing the end to the output does not close the socket, so the fixtures own the
 * descriptors, and a peer sees an end only after a close or a shutdown.
 */
#include <pellam/Handle/HandleError.hpp>
#include <pellam/Internal/Primitives.hpp>
#include <pellam/Network.hpp>

#include "support/SystemFixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <thread>

namespace {

using Pellam::ByteString;
namespace Internal = Pellam::Internal;
namespace Network = Pellam::Network;

// A connected pair of stream sockets, closed at the end of the scope.
struct SocketPair {
  int a = -1;
  int b = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    closeA();
    closeB();
  }
  void closeA() {
    if (a >= 0) ::close(a);
    // The -1 marks this end as closed. Without it the destructor would close the number a second
    // time, and by then it might belong to another descriptor.
    a = -1;
  }
  void closeB() {
    if (b >= 0) ::close(b);
    b = -1;
  }
};

// Bytes waiting on `fd` without blocking.
std::string pendingOn(int fd) {
  std::string all;
  char buf[65536];
  ssize_t n;
  // With MSG_DONTWAIT, recv gives -1 when nothing is waiting and 0 when the peer has closed. Both
  // stop the loop, so an empty result means no bytes right now.
  while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

void sendAllOn(int fd, const std::string& s) {
  Network::sendAll(fd, s.data(), static_cast<std::int64_t>(s.size()));
}

class SocketStreamsTest : public PellamTest::SystemTest {};

TEST_F(SocketStreamsTest, PeerClosingAtOnceEndsTheStreamForGood) {
  SocketPair p;
  int receives = 0;
  auto counting = [&receives](Network::Socket s, char* buf, std::int64_t n) {
    ++receives;
    return Network::receive(s, buf, n);
  };
  auto [in, out] = Network::socketToStreamsWithBufferSizeImpl(counting, 4096, p.a);
  p.closeB();
  EXPECT_FALSE(Internal::read(in));
  EXPECT_FALSE(Internal::read(in));
  // The second read was answered from the remembered end, without another receive.
  EXPECT_EQ(receives, 1);
}

TEST_F(SocketStreamsTest, ChunksAreAtMostTheBufferSize) {
  SocketPair p;
  std::string data = PellamTest::patternBytes(10000);
  // Nothing reads while this sends, so the data has to fit in the socket's buffer or the call
  // would block. Bytes already queued can still be read after the peer closes.
  sendAllOn(p.b, data);
  p.closeB();
  auto [in, out] = Network::socketToStreams(p.a);
  std::string got;
  while (auto chunk = Internal::read(in)) {
    EXPECT_LE(chunk->size(), 4096);
    got += chunk->view();
  }
  EXPECT_EQ(got, data);

  SocketPair q;
  sendAllOn(q.b, data);
  auto [small, unused] = Network::socketToStreamsWithBufferSize(7, q.a);
  EXPECT_EQ(Internal::read(small)->view(), data.substr(0, 7));
}

TEST_F(SocketStreamsTest, EmptyChunksAndWritesAfterTheEndSendNothing) {
  SocketPair p;
  auto [in, out] = Network::socketToStreams(p.a);
  Internal::write(ByteString(), out);
  EXPECT_EQ(pendingOn(p.b), "");
  Internal::write(ByteString("sent"), out);
  EXPECT_EQ(pendingOn(p.b), "sent");
  Internal::write(std::nullopt, out);
  Internal::write(ByteString("dropped"), out);
  EXPECT_EQ(pendingOn(p.b), "");
  // The socket itself stays open and usable.
  sendAllOn(p.a, "still open");
  EXPECT_EQ(pendingOn(p.b), "still open");
}

TEST_F(SocketStreamsTest, ReceiveErrorsOtherThanEndOfFilePropagateAndLeaveTheStreamOpen) {
  int calls = 0;
  // A scripted receive: the first call fails with a connection reset, the second delivers one
  // byte, and later ones report end of file as an error.
  auto flaky = [&calls](Network::Socket, char* buf, std::int64_t) -> std::int64_t {
    switch (++calls) {
      case 1:
        Pellam::throwErrno(ECONNRESET, "recv");
      case 2:
        buf[0] = 'x';
        return 1;
      default:
        Pellam::throwHandleError(Pellam::HandleError::EndOfFile, "recv");
    }
  };
  // The descriptor can be -1 because flaky ignores its socket and the output is not used.
  auto [in, out] = Network::socketToStreamsWithBufferSizeImpl(flaky, 16, -1);
  try {
    Internal::read(in);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::connection_reset);
  }
  EXPECT_EQ(Internal::read(in)->view(), "x");
  EXPECT_FALSE(Internal::read(in)) << "end of file is the end of the stream";
  EXPECT_FALSE(Internal::read(in));
  // Three receives for four reads: the last read did not call flaky again.
  EXPECT_EQ(calls, 3);
}

TEST_F(SocketStreamsTest, BadBufferSizeIsRefusedAtTheFirstRead) {
  SocketPair p;
  // Making the streams with size 0 succeeds; only the read checks it.
  auto [in, out] = Network::socketToStreamsWithBufferSize(0, p.a);
  EXPECT_THROW(Internal::read(in), std::invalid_argument);
}

TEST_F(SocketStreamsTest, WritingToAClosedPeerThrowsEpipeNotSigpipe) {
  SocketPair p;
  auto [in, out] = Network::socketToStreams(p.a);
  p.closeB();
  try {
    // By default a write to a closed peer raises SIGPIPE, which would kill the whole test program.
    // Reaching the handler shows that the failure came as an error code instead. The first write
    // that fails leaves the loop.
    for (int i = 0; i < 10; ++i) Internal::write(ByteString(std::string(100000, 'x')), out);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::broken_pipe);
  }
}

// A descriptor closed at the end of the scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

TEST_F(SocketStreamsTest, LoopbackTcpCarriesBothDirectionsAtOnce) {
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.fd, 0);
  sockaddr_in addr{};
  // The port stays 0, so the kernel picks a free one. getsockname then writes it into addr, which
  // the connect below uses.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A sandbox with a network namespace of its own may have no loopback up.
  const int bound = ::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (bound != 0 && errno == EADDRNOTAVAIL) GTEST_SKIP() << "no IPv4 loopback interface here";
  ASSERT_EQ(bound, 0);
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Descriptor clientEnd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // One thread can connect and then accept, since the kernel completes the handshake for a
  // listening socket and queues the connection.
  const int connected = ::connect(clientEnd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (connected != 0 && (errno == ENETUNREACH || errno == EADDRNOTAVAIL))
    GTEST_SKIP() << "the IPv4 loopback interface is down";
  ASSERT_EQ(connected, 0);
  Descriptor serverEnd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(serverEnd.fd, 0);
  const int client = clientEnd.fd;
  const int server = serverEnd.fd;

  std::string toServer = PellamTest::patternBytes(3 << 20, 1);
  std::string toClient = PellamTest::patternBytes(3 << 20, 2);
  // Each side writes from one thread and reads in another: several MiB
  // each way would deadlock a program that did one direction at a time.
  auto side = [](int fd, const std::string& send, std::string& received) {
    auto [in, out] = Network::socketToStreamsWithBufferSize(65536, fd);
    std::thread writer([&, out = out] {
      // The shutdown after this write is what gives the other side's read loop its end. Without it
      // both loops would wait forever.
      Internal::write(ByteString(send), out);
      ::shutdown(fd, SHUT_WR);
    });
    while (auto chunk = Internal::read(in)) received += chunk->view();
    // The writer uses fd and send by reference, so it must finish before this call returns.
    writer.join();
  };
  std::string atServer, atClient;
  std::thread serverSide([&] { side(server, toClient, atServer); });
  side(client, toServer, atClient);
  // atServer is filled by the other thread and may be compared only after this join.
  serverSide.join();
  EXPECT_EQ(atServer, toServer);
  EXPECT_EQ(atClient, toClient);
}

}  // namespace
