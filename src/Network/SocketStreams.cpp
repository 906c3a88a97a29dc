#include <pellam/Handle/HandleError.hpp>
#include <pellam/Internal/Network/SocketStreams.hpp>
#include <pellam/Internal/Primitives.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace Pellam::Network {

namespace {

void waitFor(Socket socket, short events, const char* operation) {
  pollfd p{socket, events, 0};
  // Waits without a time limit. poll also returns on an error or hang-up, which the caller's next
  // recv or send then reports.
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) throwErrno(errno, std::string("socket: ") + operation);
  }
}

}  // namespace

std::int64_t receive(Socket socket, char* buffer, std::int64_t size) {
  for (;;) {
    ssize_t n = ::recv(socket, buffer, static_cast<std::size_t>(size), 0);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      waitFor(socket, POLLIN, "recv");
    else if (errno != EINTR)
      throwErrno(errno, "socket: recv");
  }
}

void sendAll(Socket socket, const char* data, std::int64_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(socket, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) {
      // send may accept a part: if it takes 600 of 1000 bytes, the loop goes on with the other
      // 400.
      data += n;
      size -= n;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitFor(socket, POLLOUT, "send");
    } else if (errno != EINTR) {
      throwErrno(errno, "socket: send");
    }
  }
}

SocketStreams socketToStreams(Socket socket) {
  return socketToStreamsWithBufferSize(defaultSocketBufferSize, socket);
}

SocketStreams socketToStreamsWithBufferSize(std::int64_t bufferSize, Socket socket) {
  return socketToStreamsWithBufferSizeImpl(receive, bufferSize, socket);
}

SocketStreams socketToStreamsWithBufferSizeImpl(ReceiveOperation receiveOperation,
                                                std::int64_t bufferSize, Socket socket) {
  auto in =
      Internal::makeInputStream<ByteString>([receiveOperation = std::move(receiveOperation),
                                             bufferSize, socket]() -> std::optional<ByteString> {
        if (bufferSize < 1) {
          throw std::invalid_argument("socketToStreams: bad buffer size: " +
                                      std::to_string(bufferSize));
        }
        Pellam::ByteStorage buffer;
        try {
          buffer = ByteString::allocate(bufferSize);
        } catch (const std::bad_alloc&) {
          throwErrno(ENOMEM, "socket: receive buffer");
        }
        std::int64_t n = 0;
        try {
          n = receiveOperation(socket, buffer.get(), bufferSize);
        } catch (const std::system_error& e) {
          if (!isEOFError(e)) throw;
        }
        if (n <= 0) return std::nullopt;
        char* p = buffer.get();
        return ByteString(std::move(buffer), p, n);
      });
  auto out = Internal::makeOutputStream<ByteString>([socket](std::optional<ByteString> chunk) {
    if (chunk && !chunk->empty()) sendAll(socket, chunk->data(), chunk->size());
  });
  return {std::move(in), std::move(out)};
}

}  // namespace Pellam::Network
