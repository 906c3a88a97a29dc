// Byte streams over a connected stream socket.
//
// socketToStreams(s) returns an input stream that receives from s and an
// output stream that sends to it. The socket stays the caller's: the streams
// never shut it down or close it, and the caller closes it once done with
// both.
//
// Input: each read receives once into a fresh buffer of the buffer size
// (4096 bytes unless given) and returns the bytes received, as a view of that
// buffer (not trimmed). The peer ending the connection (receive gives 0, or
// a receive operation throws the EndOfFile handle error) ends the stream for
// good; other receive errors propagate and leave the stream open. Pushed-back
// chunks are returned first. A buffer size below 1 throws
// std::invalid_argument at the first read.
//
// Output: a chunk is sent in full (send is retried on EINTR and continued
// after partial sends, with MSG_NOSIGNAL, so a peer that has gone gives EPIPE
// and never SIGPIPE); an empty chunk sends nothing; end of stream sends
// nothing and makes the stream ignore every later write.
//
// Threads: the two streams share only the socket, so one thread may read
// while another writes; neither stream is safe for concurrent use of itself.
#pragma once
#pragma GCC visibility push(default)

#include <pellam/ByteString/ByteString.hpp>
#include <pellam/Internal/Function.hpp>
#include <pellam/Internal/Stream.hpp>

#include <cstdint>
#include <utility>

namespace Pellam::Network {

// A connected stream socket: its file descriptor, which the streams never close.
using Socket = int;

// The most bytes a socket stream receives per read unless told otherwise.
inline constexpr std::int64_t defaultSocketBufferSize = 4096;

// Places up to `size` bytes at `buffer`; returns the count, 0 at the end.
using ReceiveOperation =
    Internal::Function<std::int64_t(Socket socket, char* buffer, std::int64_t size)>;

// The input stream (what the socket receives) and the output stream (what it
// sends) over one socket.
using SocketStreams = std::pair<InputStream<ByteString>, OutputStream<ByteString>>;

// The platform's calls: recv(2) once (retried on EINTR, waiting with poll(2)
// on a non-blocking socket), and send(2) until every byte is handed over.
// Both throw std::system_error with the errno code.
std::int64_t receive(Socket socket, char* buffer, std::int64_t size);
void sendAll(Socket socket, const char* data, std::int64_t size);

// The input and output streams over socket, receiving defaultSocketBufferSize
// (or bufferSize) bytes at most per read; nothing is received or sent yet.
SocketStreams socketToStreams(Socket socket);
SocketStreams socketToStreamsWithBufferSize(std::int64_t bufferSize, Socket socket);
// The same with receiveOperation in place of receive (for other transports
// and for tests).
SocketStreams socketToStreamsWithBufferSizeImpl(ReceiveOperation receiveOperation,
                                                std::int64_t bufferSize, Socket socket);

}  // namespace Pellam::Network

#pragma GCC visibility pop
