// A small HTTP server on 127.0.0.1 for the curl backend's tests: one thread
// accepts, one thread per connection answers as the test's responder says.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace curltest {

struct Response {
  std::string bytes;  // sent as they are once the request head has arrived
  enum class Then {
    Close,      // half-close and wait for the client to go
    Reset,      // abort the connection (RST)
    Hang,       // say nothing more until the client goes
    KeepAlive,  // read the next request on the same connection
  } then = Then::Close;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A complete response; with contentLength false the body is close-delimited.
std::string HttpResponse(int status, std::string_view reason, const Headers& headers, std::string_view body,
                         bool contentLength = true);

// The first line of a request head, e.g. "GET /x HTTP/1.1".
std::string RequestLine(const std::string& head);
// The value of a header in a request head, or "" when absent.
std::string RequestHeader(const std::string& head, std::string_view name);

class LoopbackServer {
 public:
  // Runs on the server's threads, once per request, with the request head.
  using Responder = std::function<Response(const std::string& head)>;

  explicit LoopbackServer(Responder responder);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Url(std::string_view pathAndQuery) const;

  std::vector<std::string> Requests() const;
  std::size_t RequestCount() const;
  // Connections the client closed while the server was waiting on them.
  int ClientCloses() const { return clientCloses_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool WaitFor(int fd, short events);

  Responder responder_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> clientCloses_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace curltest
