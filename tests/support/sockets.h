#pragma once
// Plain TCP sockets on the loopback address for the tests' raw listeners and clients, alike on
// Linux and Windows.
#include <cstddef>
#include <cstdint>

namespace store::testing {

class Socket {
 public:
  using Native = std::intptr_t;

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : native_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A socket listening on 127.0.0.1 at a port the system picks; throws when that fails.
  static Socket listenOnLoopback(int backlog);
  // A connection to 127.0.0.1:`port`; throws when it is refused.
  static Socket connectToLoopback(int port);

  bool valid() const { return native_ != kNone; }
  Native native() const { return native_; }
  int localPort() const;
  // The next connection of a listening socket (an invalid socket when there is none).
  Socket accept() const;
  // Whether there is something to read (or the peer closed) within `milliseconds`.
  bool waitReadable(int milliseconds) const;
  // Bytes read or written; 0 or less at the end of the stream or on a failure.
  long receive(char* buffer, std::size_t size) const;
  long send(const char* data, std::size_t size) const;
  void shutdownSending() const;
  void close();

 private:
  static constexpr Native kNone = -1;
  Native release() {
    Native native = native_;
    native_ = kNone;
    return native;
  }
  Native native_ = kNone;
};

// Sets the listen queue of a socket httplib made (the library's own is short).
void listenWithBacklog(Socket::Native socket, int backlog);

// A loopback port on which nothing listens.
int closedLoopbackPort();

}  // namespace store::testing
