// HTTP requests that wait until the test answers or fails them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/HTTPSocket.h"
#include "tests/fakes/Journal.h"

namespace fakes {

class FakeHttp : public platform::HttpService {
 public:
  explicit FakeHttp(Journal* journal) : journal_(journal) {}
  std::unique_ptr<platform::HttpRequest> Get(const std::string& url,
                                             std::function<void(const platform::HttpReply&)> onReply,
                                             std::function<void(int)> onError) override;
  struct Pending {
    std::string url;
    std::function<void(const platform::HttpReply&)> onReply;
    std::function<void(int)> onError;
    bool cancelled = false;
  };
  // Answers request i (default: the latest). False when it was cancelled.
  bool Reply(const std::string& body, int status = 200, int i = -1);
  bool Fail(int error = 7, int i = -1);
  std::vector<std::shared_ptr<Pending>> requests;

 private:
  Journal* journal_;
};

}  // namespace fakes
