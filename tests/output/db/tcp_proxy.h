#pragma once
// A loopback TCP relay in front of a database server, so that a test can cut
// every connection at once (as a crashed server would) and later let
// connections through again on the same port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrel::output::dbtest {

class TcpProxy {
 public:
  explicit TcpProxy(uint16_t upstream_port) : upstream_port_(upstream_port) {
    ::pipe(wake_);
    listen_on(0);
    thread_ = std::thread([this] { loop(); });
  }
  ~TcpProxy() {
    stop_ = true;
    wake();
    thread_.join();
    close_all();
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  uint16_t port() const { return port_; }

  // Every open connection is closed and new ones are refused.
  void cut() { request(kCut); }
  // New connections are relayed again, on the same port.
  void resume() { request(kResume); }

 private:
  enum Request : int { kNone, kCut, kResume };

  void request(Request r) {
    {
      std::lock_guard lock(mu_);
      pending_ = r;
      done_ = false;
    }
    wake();
    for (;;) {
      std::lock_guard lock(mu_);
      if (done_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void wake() {
    const char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }

  void listen_on(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  int connect_upstream() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(upstream_port_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void close_all() {
    for (auto& [a, b] : pairs_) {
      ::shutdown(a, SHUT_RDWR);
      ::shutdown(b, SHUT_RDWR);
      ::close(a);
      ::close(b);
    }
    pairs_.clear();
  }

  void loop() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      const size_t first_pair = fds.size();
      for (auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 100) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char drain[64];
        (void)!::read(wake_[0], drain, sizeof drain);
        std::lock_guard lock(mu_);
        if (pending_ == kCut) {
          close_all();
          if (listener_ >= 0) ::close(listener_);
          listener_ = -1;
        } else if (pending_ == kResume && listener_ < 0) {
          listen_on(port_);
        }
        pending_ = kNone;
        done_ = true;
        continue;
      }
      if (listener_ >= 0 && (fds[1].revents & POLLIN)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          const int server = connect_upstream();
          if (server < 0) {
            ::close(client);
          } else {
            // Without this, small protocol packets wait for delayed acknowledgements.
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pairs_.emplace_back(client, server);
          }
        }
        continue;
      }
      std::vector<size_t> dead;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          const pollfd& p = fds[first_pair + 2 * i + side];
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const int from = side == 0 ? pairs_[i].first : pairs_[i].second;
          const int to = side == 0 ? pairs_[i].second : pairs_[i].first;
          const ssize_t n = ::read(from, buf.data(), buf.size());
          bool ok = n > 0;
          for (ssize_t off = 0; ok && off < n;) {
            const ssize_t w = ::send(to, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) ok = false;
            off += w > 0 ? w : 0;
          }
          if (!ok) {
            dead.push_back(i);
            break;
          }
        }
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        ::close(pairs_[*it].first);
        ::close(pairs_[*it].second);
        pairs_.erase(pairs_.begin() + static_cast<long>(*it));
      }
    }
  }

  uint16_t upstream_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<std::pair<int, int>> pairs_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Request pending_ = kNone;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vostrel::output::dbtest
