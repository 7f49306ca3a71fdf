/*
 * Records each GET as a pending entry that the test later answers with Reply or fails with Fail.
 * The entry is shared by the requests list and the handle returned to the caller. Destroying that
 * handle marks the entry cancelled, and from then on both answers return false without running a
 * callback.
 */
#include "tests/fakes/FakeHttp.h"

#include <algorithm>

namespace fakes {

namespace {
class FakeRequest : public platform::HttpRequest {
 public:
  explicit FakeRequest(std::shared_ptr<FakeHttp::Pending> p) : p_(std::move(p)) {}
  // Dropping the handle is the cancel, and the entry stays in requests, so request indexes do not
  // shift.
  ~FakeRequest() override { p_->cancelled = true; }

 private:
  std::shared_ptr<FakeHttp::Pending> p_;
};
}  // namespace

std::unique_ptr<platform::HttpRequest> FakeHttp::Get(const std::string& url,
                                                     std::function<void(const platform::HttpReply&)> onReply,
                                                     std::function<void(int)> onError) {
  journal_->push_back("http get " + url);
  auto p = std::make_shared<Pending>();
  p->url = url;
  p->onReply = std::move(onReply);
  p->onError = std::move(onError);
  requests.push_back(p);
  return std::make_unique<FakeRequest>(p);
}

bool FakeHttp::Reply(const std::string& body, int status, int i) {
  // A negative i means the latest request. at() throws for an index past the end, including -1 on
  // an empty list, where size() - 1 wraps around.
  auto p = requests.at(i < 0 ? requests.size() - 1 : i);
  if (p->cancelled) return false;
  platform::HttpReply r;
  r.url = p->url;
  r.status = status;
  r.body = body;
  p->onReply(r);
  return true;
}

bool FakeHttp::Fail(int error, int i) {
  auto p = requests.at(i < 0 ? requests.size() - 1 : i);
  if (p->cancelled) return false;
  p->onError(error);
  return true;
}

}  // namespace fakes
