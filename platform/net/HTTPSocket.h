// The framework's asynchronous HTTP client.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using InternetHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  std::string url;  // the address exactly as given to Get
  int status = 0;
  InternetHeaders headers;
  std::string body;
};

// One request in flight; destroying it cancels the request and its callbacks.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
};

class HttpService {
 public:
  virtual ~HttpService() = default;
  // Starts a GET and returns at once. Exactly one of the callbacks runs later on
  // the event loop, unless the request is destroyed first.
  virtual std::unique_ptr<HttpRequest> Get(const std::string& url, std::function<void(const HttpReply&)> onReply,
                                           std::function<void(int error)> onError) = 0;
};

class HTTPSocket {
 public:
  virtual ~HTTPSocket() = default;
  // Asynchronous GET: raises PageReceived for a reply, whatever its status, or
  // Error when no reply came.
  void Get(const std::string& url);

  virtual void Event_PageReceived(const std::string& url, int httpStatus, const InternetHeaders& headers,
                                  const std::string& content) {}
  virtual void Event_Error(int code) {}

 private:
  std::unique_ptr<HttpRequest> request_;
};

}  // namespace platform
