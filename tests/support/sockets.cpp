#include "support/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace store::testing {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using Length = int;
constexpr int kSendFlags = 0;
constexpr int kShutdownSending = SD_SEND;

// Winsock wants one start before the first socket of the process.
void startSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
int pollSockets(pollfd* sockets, unsigned long count, int milliseconds) {
  return ::WSAPoll(sockets, count, milliseconds);
}
void closeSocket(NativeSocket socket) { ::closesocket(socket); }
#else
using NativeSocket = int;
using Length = socklen_t;
// A peer that closed early must not end the test program with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutdownSending = SHUT_WR;

void startSockets() {}
int pollSockets(pollfd* sockets, nfds_t count, int milliseconds) {
  return ::poll(sockets, count, milliseconds);
}
void closeSocket(NativeSocket socket) { ::close(socket); }
#endif

NativeSocket handle(Socket::Native socket) { return static_cast<NativeSocket>(socket); }

Socket::Native wrap(NativeSocket socket) {
#ifdef _WIN32
  if (socket == INVALID_SOCKET) return -1;
#else
  if (socket < 0) return -1;
#endif
  return static_cast<Socket::Native>(socket);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

Socket Socket::listenOnLoopback(int backlog) {
  startSockets();
  Socket socket(wrap(::socket(AF_INET, SOCK_STREAM, 0)));
  sockaddr_in address = loopback(0);
  if (!socket.valid() ||
      ::bind(handle(socket.native_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle(socket.native_), backlog) != 0) {
    throw std::runtime_error("cannot listen on the loopback address");
  }
  return socket;
}

Socket Socket::connectToLoopback(int port) {
  startSockets();
  Socket socket(wrap(::socket(AF_INET, SOCK_STREAM, 0)));
  sockaddr_in address = loopback(port);
  if (!socket.valid() || ::connect(handle(socket.native_), reinterpret_cast<sockaddr*>(&address),
                                   sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  return socket;
}

int Socket::localPort() const {
  sockaddr_in address{};
  Length length = sizeof address;
  if (::getsockname(handle(native_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

Socket Socket::accept() const {
  return Socket(wrap(::accept(handle(native_), nullptr, nullptr)));
}

bool Socket::waitReadable(int milliseconds) const {
  pollfd ready{};
  ready.fd = handle(native_);
  ready.events = POLLIN;
  return pollSockets(&ready, 1, milliseconds) > 0;
}

long Socket::receive(char* buffer, std::size_t size) const {
  return static_cast<long>(::recv(handle(native_), buffer, static_cast<int>(size), 0));
}

long Socket::send(const char* data, std::size_t size) const {
  return static_cast<long>(::send(handle(native_), data, static_cast<int>(size), kSendFlags));
}

void Socket::shutdownSending() const { ::shutdown(handle(native_), kShutdownSending); }

void Socket::close() {
  if (valid()) closeSocket(handle(release()));
}

void listenWithBacklog(Socket::Native socket, int backlog) { ::listen(handle(socket), backlog); }

int closedLoopbackPort() {
  startSockets();
  Socket socket(wrap(::socket(AF_INET, SOCK_STREAM, 0)));
  sockaddr_in address = loopback(0);
  if (!socket.valid() ||
      ::bind(handle(socket.native()), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind on the loopback address");
  }
  return socket.localPort();
}

}  // namespace store::testing
