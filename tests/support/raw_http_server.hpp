#pragma once
// A loopback peer that speaks HTTP by hand: it keeps each request exactly as the bytes arrived
// (request line, header order, body) and answers with whatever bytes the test hands it, which
// also lets a test play a broken or hostile server.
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

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

#ifdef _WIN32
using Connection = SOCKET;
inline int close_socket(SOCKET socket) {
  return ::closesocket(socket);
}
inline int poll_sockets(WSAPOLLFD* sockets, ULONG count, int timeout) {
  return ::WSAPoll(sockets, count, timeout);
}
using PollEntry = WSAPOLLFD;
constexpr int no_signal = 0;
#else
using Connection = int;
inline int close_socket(int socket) {
  return ::close(socket);
}
inline int poll_sockets(pollfd* sockets, nfds_t count, int timeout) {
  return ::poll(sockets, count, timeout);
}
using PollEntry = pollfd;
constexpr int no_signal = MSG_NOSIGNAL;
#endif

class RawHttpServer {
 public:
  // Called with the request's bytes and the connection; writes the answer and returns.
  using Responder = std::function<void(const std::string& request, Connection connection)>;

  // Listens on `host`, a loopback address (127.0.0.2 stands for another host on this machine).
  explicit RawHttpServer(Responder responder, std::string host = "127.0.0.1")
      : responder_(std::move(responder)), host_(std::move(host)) {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host_.c_str(), &address.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    stopping_ = true;
    thread_.join();
    close_socket(listener_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }

  int port() const {
    return port_;
  }
  std::string url() const {
    return "http://" + host_ + ":" + std::to_string(port_);
  }
  std::vector<std::string> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  // A plain answer with a status, a JSON body and a matching length.
  static std::string answer(int status, const std::string& body,
                            const std::string& extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
           body;
  }
  static void send_all(Connection connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(connection, bytes.data() + sent, int(bytes.size() - sent), no_signal);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  void serve() {
    while (!stopping_) {
      PollEntry waiting{listener_, POLLIN, 0};
      if (poll_sockets(&waiting, 1, 20) <= 0) continue;
      const Connection connection = ::accept(listener_, nullptr, nullptr);
      if (connection == Connection(-1)) continue;
      const std::string request = read_request(connection);
      {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
      }
      responder_(request, connection);
      close_socket(connection);
    }
  }

  static std::string read_request(Connection connection) {
    std::string data;
    char buffer[4096];
    size_t body_length = 0;
    size_t header_end = std::string::npos;
    for (;;) {
      if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
      const auto n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (header_end == std::string::npos &&
          (header_end = data.find("\r\n\r\n")) != std::string::npos) {
        const auto at = data.find("Content-Length: ");
        if (at != std::string::npos && at < header_end)
          body_length = std::stoul(data.substr(at + 16));
      }
    }
    return data;
  }

  Responder responder_;
  std::string host_;
  Connection listener_ = Connection(-1);
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A loopback port reserved for a test: bound for the holder's life and never listening, so that
// nothing else on the machine is given it and a connection to it is refused. On Linux a server
// the test starts may still listen on it, binding it with SO_REUSEADDR as the reservation does
// (allowed while no socket listens there): no bind-release-reuse race under parallel runs.
class ReservedPort {
 public:
  ReservedPort() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
    const int yes = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ReservedPort() {
    close_socket(socket_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const {
    return port_;
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

 private:
  Connection socket_;
  int port_ = 0;
};

}  // namespace corvane::testing
