#include "tests/backends/curl/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace curltest {
namespace {

// Port 0 lets the kernel pick a free port, and getsockname reads it back; callers learn the number
// only through *port.
int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("loopback server: bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::string HttpResponse(int status, std::string_view reason, const Headers& headers, std::string_view body,
                         bool contentLength) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (contentLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// With no CRLF, find returns npos and the whole head is returned.
std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

std::string RequestHeader(const std::string& head, std::string_view name) {
  size_t pos = head.find("\r\n");
  // Walks the lines after the request line. On the blank line that ends the head, the colon test
  // fails, pos moves past it and pos + 2 reaches head.size(), so the loop stops.
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    // The colon must sit exactly at name.size(), so "Host" does not match "Hostname: x", and the
    // name compares without regard to case. Only leading spaces are skipped: "Content-Length:  12"
    // gives "12".
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = end;
  }
  return "";
}

LoopbackServer::LoopbackServer(Responder responder) : responder_(std::move(responder)) {
  listenFd_ = BindLoopback(&port_);
  // The acceptor starts only after the pipe exists, because WaitFor polls wake_[0].
  if (listen(listenFd_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    close(listenFd_);
    throw std::runtime_error("loopback server: listen failed");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // The wake pipe is never read, so every waiting thread sees it readable.
  (void)!write(wake_[1], "x", 1);
  // The acceptor is joined first, so connections_ gains no threads while it is iterated.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string LoopbackServer::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackServer::WaitFor(int fd, short events) {
  // Blocks with no timeout, and EINTR restarts the poll. A readable wake pipe returns false even
  // if fd is also ready, so a busy client never delays shutdown.
  pollfd fds[2] = {{fd, events, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    return true;
  }
}

void LoopbackServer::AcceptLoop() {
  while (WaitFor(listenFd_, POLLIN)) {
    // A failed accept just goes back to waiting.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Threads are kept so that the destructor can join each one.
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackServer::Serve(int fd) {
  std::string pending;
  char buf[4096];
  // Reads until the client goes (counted) or the server stops.
  auto awaitClose = [&] {
    while (WaitFor(fd, POLLIN)) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ++clientCloses_;
        return;
      }
    }
  };

  for (;;) {
    size_t end;
    // Bytes after the head stay in pending, so a pipelined next request is found on the next
    // KeepAlive pass without another recv.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitFor(fd, POLLIN)) {
        close(fd);
        return;
      }
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ++clientCloses_;
        close(fd);
        return;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
    // The head includes its terminating blank line. A request body is never consumed and stays in
    // pending.
    const std::string head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    // The responder runs outside the lock, on this connection's thread.
    const Response response = responder_(head);

    size_t sent = 0;
    // A partial send resumes at sent, and a wake from the destructor stops sending early.
    while (sent < response.bytes.size() && WaitFor(fd, POLLOUT)) {
      ssize_t n = send(fd, response.bytes.data() + sent, response.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the client went away (e.g. it stopped at its size limit)
      sent += static_cast<size_t>(n);
    }

    switch (response.then) {
      case Response::Then::KeepAlive:
        // Loops back to parse the next head from pending.
        continue;
      case Response::Then::Close:
        // The FIN ends a close-delimited body. The thread then waits for the client to close, and
        // that close is counted in clientCloses_.
        shutdown(fd, SHUT_WR);
        awaitClose();
        break;
      case Response::Then::Reset: {
        // Linger enabled with a zero timeout makes the close below send RST instead of FIN.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        break;
      }
      case Response::Then::Hang:
        awaitClose();
        break;
    }
    close(fd);
    return;
  }
}

// Bound but never listening, so connections to port_ are refused.
RefusingPort::RefusingPort() { fd_ = BindLoopback(&port_); }
RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace curltest
