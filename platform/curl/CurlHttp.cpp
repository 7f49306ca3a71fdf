#include "platform/curl/CurlHttp.h"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three-digit code, 0 when unreadable.
int StatusOfLine(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  line = Trim(line.substr(space + 1));
  if (line.size() < 3) return 0;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  std::string url;
  std::function<void(const HttpReply&)> onReply;
  std::function<void(int)> onError;
  std::size_t maxBody = 0;

  int lineStatus = 0;        // status line of the response being read
  bool headersDone = false;  // the header block of a final (non-1xx) response ended
  bool cut = false;          // the body reached maxBody and the transfer was stopped
  InternetHeaders headers;
  std::string body;

  guint failSource = 0;  // set when the transfer could not even be started
  CURLcode failCode = CURLE_OK;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  // Trailers of a chunked body come after the header block; they are not headers.
  if (t->headersDone) return length;
  if (line.starts_with("HTTP/")) {
    // Interim (1xx) responses come first; only the final one's headers count.
    t->lineStatus = StatusOfLine(line);
    t->headers.clear();
    return length;
  }
  if (line.empty()) {
    if (t->lineStatus >= 200) t->headersDone = true;
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // Obsolete line folding continues the previous value.
    std::string& value = t->headers.back().second;
    if (!value.empty()) value += ' ';
    value += Trim(line);
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  t->headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  return length;
}

size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const size_t room = t->maxBody - t->body.size();
  if (length <= room) {
    t->body.append(data, length);
    return length;
  }
  t->body.append(data, room);
  t->cut = true;
  return 0;  // anything short of length stops the transfer (CURLE_WRITE_ERROR)
}

class Multi : public std::enable_shared_from_this<Multi> {
 public:
  explicit Multi(CurlHttpLimits limits) : limits_(std::move(limits)) {
    GlobalInit();
    multi_ = curl_multi_init();
    if (multi_) {
      curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::OnSocket);
      curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::OnTimer);
      curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
  }
  ~Multi() { Shutdown(); }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  std::uint64_t Start(const std::string& url, std::function<void(const HttpReply&)> onReply,
                      std::function<void(int)> onError) {
    auto t = std::make_unique<Transfer>();
    t->id = nextId_++;
    t->url = url;
    t->onReply = std::move(onReply);
    t->onError = std::move(onError);
    t->maxBody = limits_.maxBodyBytes;

    CURLcode setup = CURLE_FAILED_INIT;
    if (multi_ && !closing_) {
      t->easy = curl_easy_init();
      setup = t->easy ? Configure(*t) : CURLE_OUT_OF_MEMORY;
      if (setup == CURLE_OK && curl_multi_add_handle(multi_, t->easy) != CURLM_OK) setup = CURLE_FAILED_INIT;
    }
    if (setup != CURLE_OK) {
      if (t->easy) curl_easy_cleanup(t->easy);
      t->easy = nullptr;
      t->failCode = setup;
      // The caller is promised its callback later on the loop, never from inside Get.
      if (!closing_) {
        t->failSource = g_idle_add_full(G_PRIORITY_DEFAULT, &Multi::OnStartFailed, new FailTicket{this, t->id},
                                        [](gpointer p) { delete static_cast<FailTicket*>(p); });
      }
    }
    const std::uint64_t id = t->id;
    transfers_.emplace(id, std::move(t));
    return id;
  }

  void Cancel(std::uint64_t id) {
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return;
    auto t = std::move(it->second);
    transfers_.erase(it);
    Release(*t);
  }

  // Drops every transfer without a callback and lets go of all loop sources.
  void Shutdown() {
    if (closing_) return;
    closing_ = true;
    auto doomed = std::move(transfers_);
    transfers_.clear();
    for (auto& [id, t] : doomed) Release(*t);
    if (multi_) curl_multi_cleanup(multi_);
    multi_ = nullptr;
    for (auto& [fd, watch] : watches_) DropSource(watch.source);
    watches_.clear();
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    // doomed (and whatever its callbacks captured) goes only now, when nothing
    // here can be reached half torn down.
  }

 private:
  struct Watch {
    GSource* source = nullptr;
    int what = 0;
  };
  struct FailTicket {
    Multi* multi;
    std::uint64_t id;
  };

  CURLcode Configure(Transfer& t) {
    CURL* e = t.easy;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_URL, t.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx is the caller's reply to read
    set(CURLOPT_USERAGENT, limits_.userAgent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
    set(CURLOPT_TIMEOUT_MS, limits_.totalTimeoutMs);
    set(CURLOPT_NOSIGNAL, 1L);  // the agent's own signal handling stays untouched
    // A proxy tunnel's "200 Connection established" is not the server's reply.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &OnBodyData);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    return rc;
  }

  void Release(Transfer& t) {
    if (t.easy) {
      if (multi_) curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.failSource) g_source_remove(t.failSource);
    t.failSource = 0;
  }

  static void DropSource(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
  }

  // curl: which sockets to watch for what.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* self = static_cast<Multi*>(userp);
    auto it = self->watches_.find(fd);
    if (what == CURL_POLL_REMOVE || what == CURL_POLL_NONE || self->closing_) {
      if (it != self->watches_.end()) {
        DropSource(it->second.source);
        self->watches_.erase(it);
      }
      return 0;
    }
    if (it != self->watches_.end()) {
      if (it->second.what == what) return 0;
      DropSource(it->second.source);
      self->watches_.erase(it);
    }
    int condition = 0;
    if (what & CURL_POLL_IN) condition |= G_IO_IN;
    if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition));
    g_source_set_callback(source, G_SOURCE_FUNC(&Multi::OnFdReady), self, nullptr);
    // A callback may run a nested loop (a modal box); this socket must still be
    // served there, or a request started inside it would stall until it ends.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, nullptr);
    self->watches_.emplace(fd, Watch{source, what});
    return 0;
  }

  // curl: when to call back without socket activity; -1 means never.
  static int OnTimer(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<Multi*>(userp);
    if (self->timer_) g_source_remove(self->timer_);
    self->timer_ = 0;
    if (timeoutMs >= 0 && !self->closing_) {
      self->timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timeoutMs), &Multi::OnTimeout, self,
                                        nullptr);
    }
    return 0;
  }

  static gboolean OnFdReady(gint fd, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Multi*>(data);
    int bits = 0;
    if (condition & (G_IO_IN | G_IO_HUP)) bits |= CURL_CSELECT_IN;
    if (condition & G_IO_OUT) bits |= CURL_CSELECT_OUT;
    if (condition & G_IO_ERR) bits |= CURL_CSELECT_ERR;
    auto keep = self->shared_from_this();  // a callback may drop the last owner
    self->Act(fd, bits);
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnTimeout(gpointer data) {
    auto* self = static_cast<Multi*>(data);
    self->timer_ = 0;  // this source ends on return; curl may ask for a new one meanwhile
    auto keep = self->shared_from_this();
    self->Act(CURL_SOCKET_TIMEOUT, 0);
    return G_SOURCE_REMOVE;
  }

  static gboolean OnStartFailed(gpointer data) {
    auto* ticket = static_cast<FailTicket*>(data);
    Multi* self = ticket->multi;
    auto keep = self->shared_from_this();
    auto it = self->transfers_.find(ticket->id);
    if (it == self->transfers_.end()) return G_SOURCE_REMOVE;
    auto t = std::move(it->second);
    self->transfers_.erase(it);
    t->failSource = 0;  // ends on return
    auto onError = std::move(t->onError);
    if (onError) onError(t->failCode != CURLE_OK ? t->failCode : CURLE_FAILED_INIT);
    return G_SOURCE_REMOVE;
  }

  void Act(curl_socket_t fd, int bits) {
    if (!multi_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, bits, &running);
    Finish();
  }

  // Hands finished transfers to their callbacks, outside any curl call, so a
  // callback may cancel, start or drop whatever it likes.
  void Finish() {
    std::vector<std::pair<std::uint64_t, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      if (priv) done.emplace_back(static_cast<Transfer*>(priv)->id, msg->data.result);
    }
    for (const auto& [id, result] : done) {
      auto it = transfers_.find(id);
      if (it == transfers_.end()) continue;  // cancelled by an earlier callback
      auto t = std::move(it->second);
      transfers_.erase(it);
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      Release(*t);
      Deliver(*t, result, status);
    }
  }

  static void Deliver(Transfer& t, CURLcode result, long status) {
    // Once a final response's headers are in, it is a reply whatever happened
    // to the body (connection lost, stalled, cut at the limit): the caller gets
    // what arrived. Without them nothing usable came.
    const bool reply = status > 0 && (result == CURLE_OK || t.cut || t.headersDone);
    if (reply) {
      HttpReply r{std::move(t.url), static_cast<int>(status), std::move(t.headers), std::move(t.body)};
      auto onReply = std::move(t.onReply);
      if (onReply) onReply(r);
    } else {
      auto onError = std::move(t.onError);
      if (onError) onError(result != CURLE_OK ? result : CURLE_GOT_NOTHING);
    }
  }

  CurlHttpLimits limits_;
  CURLM* multi_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::unordered_map<curl_socket_t, Watch> watches_;
  guint timer_ = 0;
  std::uint64_t nextId_ = 1;
  bool closing_ = false;
};

class CurlRequest : public HttpRequest {
 public:
  CurlRequest(std::weak_ptr<Multi> multi, std::uint64_t id) : multi_(std::move(multi)), id_(id) {}
  ~CurlRequest() override {
    if (auto multi = multi_.lock()) multi->Cancel(id_);
  }

 private:
  std::weak_ptr<Multi> multi_;
  std::uint64_t id_;
};

class CurlHttp : public HttpService {
 public:
  explicit CurlHttp(const CurlHttpLimits& limits) : multi_(std::make_shared<Multi>(limits)) {}
  // Requests still in flight end silently: their owners may outlive the service.
  ~CurlHttp() override { multi_->Shutdown(); }

  std::unique_ptr<HttpRequest> Get(const std::string& url, std::function<void(const HttpReply&)> onReply,
                                   std::function<void(int error)> onError) override {
    const auto id = multi_->Start(url, std::move(onReply), std::move(onError));
    return std::make_unique<CurlRequest>(multi_, id);
  }

 private:
  std::shared_ptr<Multi> multi_;
};

}  // namespace

std::shared_ptr<HttpService> MakeCurlHttp(const std::string& userAgent) {
  CurlHttpLimits limits;
  limits.userAgent = userAgent;
  return MakeCurlHttp(limits);
}

std::shared_ptr<HttpService> MakeCurlHttp(const CurlHttpLimits& limits) {
  return std::make_shared<CurlHttp>(limits);
}

}  // namespace platform

// The entry point of the loadable module (see CurlHttpLoader.h).
extern "C" __attribute__((visibility("default"))) platform::HttpService* TarnelloMakeCurlHttp(const char* userAgent) {
  platform::CurlHttpLimits limits;
  limits.userAgent = userAgent ? userAgent : "";
  return new platform::CurlHttp(limits);
}

namespace platform {

}  // namespace platform
