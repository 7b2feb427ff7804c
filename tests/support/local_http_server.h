#pragma once
// A one-reply HTTP server on 127.0.0.1 for the update check's tests (the check itself and the
// window that starts it).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

namespace tessivar {

// Serves one fixed reply to every connection, or holds connections open without a word.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::string reply, bool never_answer = false)
      : reply_(std::move(reply)), never_answer_(never_answer) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no local server";
    }
    port_ = ntohs(address.sin_port);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    thread_ = std::thread([this] { Serve(); });
  }
  ~LocalHttpServer() {
    ssize_t ignored = write(stop_pipe_[1], "x", 1);
    (void)ignored;
    thread_.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

  static std::string Reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

 private:
  // Waits for `fd` or the stop pipe; false when asked to stop.
  bool WaitFor(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void Serve() {
    while (WaitFor(listener_)) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string received;
      char buffer[4096];
      while (received.find("\r\n\r\n") == std::string::npos && WaitFor(client)) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        request_ = received;
      }
      if (never_answer_) {
        WaitFor(stop_pipe_[0]);  // holds the connection until the server goes
      } else {
        size_t sent = 0;
        while (sent < reply_.size()) {
          ssize_t n = send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;  // the client stopped reading
          sent += static_cast<size_t>(n);
        }
      }
      close(client);
    }
  }

  std::string reply_;
  bool never_answer_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

}  // namespace tessivar
