/*
 * Forwards HTTP requests to a service built by a module that is loaded on the first Get. If dlopen
 * or dlsym fails, the failure is kept and no later Get tries again. Each request then gets a
 * FailedRequest, whose error -1 is delivered from an idle callback on the GLib default main
 * context rather than inside Get.
 */
#include "platform/curl/CurlHttpLoader.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstdio>

namespace platform {
namespace {

// A request that could not start: its error arrives from the loop, as any other.
class FailedRequest : public HttpRequest {
 public:
  explicit FailedRequest(std::function<void(int)> onError) : onError_(std::move(onError)) {
    // Deferred to the loop so that Get returns the request before onError runs.
    source_ = g_idle_add(&FailedRequest::Fire, this);
  }
  ~FailedRequest() override {
    // Destroying the request before the idle fires cancels the error callback.
    if (source_) g_source_remove(source_);
  }

 private:
  static gboolean Fire(gpointer self) {
    auto* r = static_cast<FailedRequest*>(self);
    r->source_ = 0;
    // The source is cleared and the callback moved out first, since onError may destroy this
    // object; its destructor then has nothing to remove.
    auto onError = std::move(r->onError_);
    onError(-1);  // may destroy r
    return G_SOURCE_REMOVE;
  }
  std::function<void(int)> onError_;
  guint source_ = 0;
};

class CurlHttpLoader : public HttpService {
 public:
  CurlHttpLoader(std::string path, std::string userAgent) : path_(std::move(path)), userAgent_(std::move(userAgent)) {}

  std::unique_ptr<HttpRequest> Get(const std::string& url, std::function<void(const HttpReply&)> onReply,
                                   std::function<void(int error)> onError) override {
    if (!real_ && !failed_) Load();
    if (!real_) return std::make_unique<FailedRequest>(std::move(onError));
    return real_->Get(url, std::move(onReply), std::move(onError));
  }

 private:
  void Load() {
    // Never unloaded: requests may outlive the service and still run its code.
    void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto make = handle ? reinterpret_cast<HttpService* (*)(const char*)>(dlsym(handle, "TarnelloMakeCurlHttp")) : nullptr;
    if (!make) {
      std::fprintf(stderr, "HTTP: cannot load %s: %s\n", path_.c_str(), dlerror());
      failed_ = true;
      return;
    }
    real_.reset(make(userAgent_.c_str()));
  }

  std::string path_;
  std::string userAgent_;
  std::unique_ptr<HttpService> real_;
  bool failed_ = false;
};

}  // namespace

std::shared_ptr<HttpService> MakeCurlHttpLoader(const std::string& modulePath, const std::string& userAgent) {
  return std::make_shared<CurlHttpLoader>(modulePath, userAgent);
}

}  // namespace platform
