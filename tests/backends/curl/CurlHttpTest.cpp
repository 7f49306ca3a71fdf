// The curl backend against a loopback server, driven by the default GLib
// main context as the agent drives it.
#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Service.h"
#include "platform/curl/CurlHttp.h"
#include "tests/backends/curl/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using curltest::HttpResponse;
using curltest::LoopbackServer;
using curltest::RequestHeader;
using curltest::RequestLine;
using curltest::Response;
using Then = curltest::Response::Then;
using platform::HttpReply;
using platform::HttpRequest;
using platform::HttpService;
using platform::InternetHeaders;

// 1048576 bytes, the cap on a reply body: CurlBodyLimitTest expects any longer body cut to its
// first kMiB bytes.
constexpr size_t kMiB = size_t{1} << 20;
// Given to MakeCurlHttp in SetUp; SendsPathAndQuery expects this exact text in the User-Agent
// header.
const std::string kUserAgent = "CurlHttpTest/2.5";
// Both spellings of each variable, since either may be set; SetUp saves and unsets them all and
// TearDown restores them.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Runs the default context until done() or the safety limit.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once, so a context that keeps dispatching still stops after limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then so the deadline is seen even when nothing happens.
  guint tick = g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick must go, or it would stay on the default context and LoopWaitsFor would see a 20 ms
  // time-out instead of -1.
  g_source_remove(tick);
  // done() is asked again rather than trusting why the loop ended, so a condition met on the last
  // iteration still counts as success.
  return done();
}

// Runs the loop for the whole span; tests use it after the expected callback to give any stray
// second callback the chance to show up.
void PumpFor(std::chrono::milliseconds span) {
  // done() never turns true, so Pump always runs to the deadline; its false result means nothing
  // here.
  Pump([] { return false; }, span);
}

// What the default context would wait for next: the poll time-out (-1: none)
// and the number of file descriptors (the context's own wake-up counts one).
std::pair<int, int> LoopWaitsFor() {
  // One full iteration of the default context done by hand: prepare, query, check and dispatch,
  // without polling.
  GMainContext* context = g_main_context_default();
  // The context must be owned by this thread before prepare and query may be called on it.
  g_main_context_acquire(context);
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  GPollFD fds[64];
  gint timeout = 0;
  // n is the total number of descriptors wanted, which may exceed the 64 slots filled.
  gint n = g_main_context_query(context, priority, &timeout, fds, 64);
  // Check is given at most 64 entries so it never reads past fds.
  g_main_context_check(context, priority, fds, std::min(n, 64));
  // Dispatch completes the iteration, so the context is not left between check and the next
  // prepare.
  g_main_context_dispatch(context);
  g_main_context_release(context);
  // (-1, 1) thus means no source asked for a time-out and no descriptor but the wake-up is
  // watched, e.g. no curl socket or timer.
  return {timeout, n};
}

// Records every callback of one request; calls counts both kinds so a test can check that exactly
// one came.
struct Outcome {
  int calls = 0;
  std::optional<HttpReply> reply;
  std::optional<int> error;
  bool done() const { return calls > 0; }
};

// Both callbacks hold out by reference; each test declares its Outcome before the request, so the
// request is destroyed first.
std::unique_ptr<HttpRequest> Start(HttpService& http, const std::string& url, Outcome& out) {
  return http.Get(
      url,
      [&out](const HttpReply& r) {
        ++out.calls;
        // The reply is copied, so it stays readable after the request that delivered it is gone.
        out.reply = r;
      },
      [&out](int code) {
        ++out.calls;
        out.error = code;
      });
}

// A body whose bytes do not repeat every 26, so a cut or shifted copy won't compare equal: i=0
// gives 'a', i=1 gives 'h', i=26 gives (182+1)%26=1, 'b'.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// Reason phrase "X" and a text/plain header; the connection is closed after the reply unless then
// says otherwise.
Response Simple(int status, const std::string& body, Then then = Then::Close) {
  return {HttpResponse(status, "X", {{"Content-Type", "text/plain"}}, body), then};
}

// Each test gets a fresh service and an environment without proxies, so the
// loopback requests go straight to the server whatever the machine sets.
class CurlHttpTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared before the service is made, so loopback requests go directly to
  // the server.
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      // Only variables that were set are saved; the rest stay unset after TearDown.
      if (const char* value = getenv(name)) savedEnv_[name] = value;
      unsetenv(name);
    }
    http_ = platform::MakeCurlHttp(kUserAgent);
  }
  void TearDown() override {
    // The service goes first, so no transfer is still running while the environment changes back.
    http_.reset();
    // Clears whatever a test set, such as http_proxy or no_proxy, before the saved values return.
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : savedEnv_) setenv(name.c_str(), value.c_str(), 1);
  }

  // Tests may replace it with a service built from CurlHttpLimits, or reset it to test destroying
  // the service.
  std::shared_ptr<HttpService> http_;

 private:
  std::map<std::string, std::string> savedEnv_;
};

// --- Replies, whatever their status ----------------------------------------

struct ReplyCase {
  const char* name;
  // The raw bytes the server sends.
  std::string response;
  // What the server does with the connection after sending.
  Then then;
  int status;
  // Expected in the order sent; the Ok case keeps X-B before X-A, so the headers are not sorted.
  InternetHeaders headers;
  std::string body;
};

class CurlReplyTest : public CurlHttpTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CurlReplyTest, DeliversStatusHeadersInOrderAndBody) {
  const ReplyCase& c = GetParam();
  LoopbackServer server([&](const std::string&) { return Response{c.response, c.then}; });
  Outcome out;
  const std::string url = server.Url("/page?x=1");
  auto request = Start(*http_, url, out);
  // Get must not run a callback synchronously, even for a reply that could already be there.
  EXPECT_EQ(out.calls, 0) << "the callback must come from the loop, not from Get";
  ASSERT_TRUE(Pump([&] { return out.done(); }));

  ASSERT_TRUE(out.reply) << "error " << out.error.value_or(0);
  EXPECT_EQ(out.calls, 1);
  // The reply carries the URL as the caller gave it, query included.
  EXPECT_EQ(out.reply->url, url);
  EXPECT_EQ(out.reply->status, c.status);
  EXPECT_EQ(out.reply->headers, c.headers);
  EXPECT_EQ(out.reply->body, c.body);
  // One request only: the 301 case must be delivered as it is, not followed to /elsewhere.
  EXPECT_EQ(server.RequestCount(), 1u) << "no redirect may be followed";
}

const std::string kHtml404 = "<html><body><h1>404 Not Found</h1></body></html>";
const std::string kHtml500 = "<html><body><h1>Internal Server Error</h1></body></html>";

// The expected headers add the Content-Length that HttpResponse writes for the body, e.g. 13 for
// "version=1.1.4", except when its last argument is false.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CurlReplyTest,
    ::testing::Values(
        ReplyCase{"Ok",
                  HttpResponse(200, "OK", {{"Server", "loop"}, {"X-B", "2"}, {"X-A", "1"}}, "version=1.1.4"),
                  Then::Close,
                  200,
                  {{"Server", "loop"}, {"X-B", "2"}, {"X-A", "1"}, {"Content-Length", "13"}},
                  "version=1.1.4"},
        ReplyCase{"NotFoundHtml",
                  HttpResponse(404, "Not Found", {{"Content-Type", "text/html"}}, kHtml404),
                  Then::Close,
                  404,
                  {{"Content-Type", "text/html"}, {"Content-Length", std::to_string(kHtml404.size())}},
                  kHtml404},
        ReplyCase{"ServerErrorHtml",
                  HttpResponse(500, "Internal Server Error", {{"Content-Type", "text/html"}}, kHtml500),
                  Then::KeepAlive,
                  500,
                  {{"Content-Type", "text/html"}, {"Content-Length", std::to_string(kHtml500.size())}},
                  kHtml500},
        ReplyCase{"RedirectIsNotFollowed",
                  HttpResponse(301, "Moved", {{"Location", "/elsewhere"}}, ""),
                  Then::Close,
                  301,
                  {{"Location", "/elsewhere"}, {"Content-Length", "0"}},
                  ""},
        ReplyCase{"InterimResponseHeadersDropped",
                  "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n" + HttpResponse(200, "OK", {{"X-Final", "yes"}}, "ok"),
                  Then::Close,
                  200,
                  {{"X-Final", "yes"}, {"Content-Length", "2"}},
                  "ok"},
        ReplyCase{"FoldedHeaderAndSpacing",
                  "HTTP/1.1 200 OK\r\nX-Long:  first\r\n   second\r\nX-Empty:\r\nContent-Length: 1\r\n\r\nz",
                  Then::Close,
                  200,
                  {{"X-Long", "first second"}, {"X-Empty", ""}, {"Content-Length", "1"}},
                  "z"},
        ReplyCase{"ChunkedWithTrailer",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
                  Then::Close,
                  200,
                  {{"Transfer-Encoding", "chunked"}},
                  "hello world"},
        ReplyCase{"CloseDelimitedBody",
                  HttpResponse(200, "OK", {{"Connection", "close"}}, "until the end", false),
                  Then::Close,
                  200,
                  {{"Connection", "close"}},
                  "until the end"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What goes on the wire --------------------------------------------------

TEST_F(CurlHttpTest, SendsPathAndQueryAndKeepsTheUrlExactlyAsGiven) {
  // Every request gets 200 "ok", so only the request line and headers matter.
  LoopbackServer server([](const std::string&) { return Simple(200, "ok"); });
  const std::string query = "/versioncheck.php?product=tarnello&version=113&target=osx";

  struct {
    std::string given;
    // The request line the server must see for that URL.
    std::string requestLine;
  } cases[] = {
      {server.Url(query), "GET " + query + " HTTP/1.1"},
      // curl normalises the path on the wire; the caller still gets its own text back.
      {server.Url("/a/../versioncheck.php?product=tarnello&version=113&target=osx#frag"),
       "GET " + query + " HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    Outcome out;
    auto request = Start(*http_, c.given, out);
    ASSERT_TRUE(Pump([&] { return out.done(); }));
    ASSERT_TRUE(out.reply);
    // Even the dot segment and the "#frag" fragment come back unchanged.
    EXPECT_EQ(out.reply->url, c.given);
    // Requests() keeps every request head received; back() is the one just sent.
    const std::string head = server.Requests().back();
    EXPECT_EQ(RequestLine(head), c.requestLine);
    // Host carries the port because the loopback server does not listen on the default port.
    EXPECT_EQ(RequestHeader(head, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(RequestHeader(head, "User-Agent"), kUserAgent);
  }
}

// --- No reply: the error callback -------------------------------------------

struct ErrorCase {
  const char* name;
  // Given both the server and a refusing port, so one table covers cases that need either.
  std::function<std::string(const LoopbackServer&, int refusingPort)> url;
  Response response;
  // A CURLcode value, compared with the code passed to the error callback.
  int expected;
};

class CurlErrorTest : public CurlHttpTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CurlErrorTest, ReportsAnErrorWhenNoReplyCame) {
  const ErrorCase& c = GetParam();
  platform::CurlHttpLimits limits;
  limits.totalTimeoutMs = 300;  // only the hanging server waits for it
  // Replaces the service made in SetUp with one that has the shorter time-out.
  http_ = platform::MakeCurlHttp(limits);
  LoopbackServer server([&](const std::string&) { return c.response; });
  // The ConnectionRefused case expects CURLE_COULDNT_CONNECT when connecting to this port.
  curltest::RefusingPort refusing;

  Outcome out;
  auto request = Start(*http_, c.url(server, refusing.port()), out);
  EXPECT_EQ(out.calls, 0) << "the callback must come from the loop, not from Get";
  ASSERT_TRUE(Pump([&] { return out.done(); }));
  EXPECT_EQ(out.calls, 1);
  ASSERT_TRUE(out.error) << "unexpected reply, status " << out.reply->status;
  // The failure message names the code with curl's own text.
  EXPECT_EQ(*out.error, c.expected) << curl_easy_strerror(static_cast<CURLcode>(*out.error));
}

// A reply that is not HTTP and URLs with ftp or file schemes all expect
// CURLE_UNSUPPORTED_PROTOCOL; the hanging case ends by the 300 ms limit.
INSTANTIATE_TEST_SUITE_P(
    Failures, CurlErrorTest,
    ::testing::Values(
        ErrorCase{"ConnectionRefused",
                  [](const LoopbackServer&, int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; },
                  {},
                  CURLE_COULDNT_CONNECT},
        ErrorCase{"ClosedWithoutResponse", [](const LoopbackServer& s, int) { return s.Url("/"); },
                  {"", Then::Close}, CURLE_GOT_NOTHING},
        ErrorCase{"ResetWithoutResponse", [](const LoopbackServer& s, int) { return s.Url("/"); },
                  {"", Then::Reset}, CURLE_RECV_ERROR},
        ErrorCase{"TimedOutBeforeAnyResponse", [](const LoopbackServer& s, int) { return s.Url("/"); },
                  {"", Then::Hang}, CURLE_OPERATION_TIMEDOUT},
        ErrorCase{"NotHttpAtAll", [](const LoopbackServer& s, int) { return s.Url("/"); },
                  {"hello there\r\n\r\n", Then::Close}, CURLE_UNSUPPORTED_PROTOCOL},
        ErrorCase{"SchemeOtherThanHttp",
                  [](const LoopbackServer& s, int) { return "ftp://127.0.0.1:" + std::to_string(s.port()) + "/"; },
                  {}, CURLE_UNSUPPORTED_PROTOCOL},
        ErrorCase{"FileScheme", [](const LoopbackServer&, int) { return std::string("file:///etc/hostname"); }, {},
                  CURLE_UNSUPPORTED_PROTOCOL},
        ErrorCase{"MalformedUrl", [](const LoopbackServer&, int) { return std::string("http://"); }, {},
                  CURLE_URL_MALFORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Replies cut off: delivered with what arrived ---------------------------

struct CutCase {
  const char* name;
  Response response;
  // The body expected in the reply: every byte that came before the cut.
  std::string arrived;
};

class CurlCutOffTest : public CurlHttpTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CurlCutOffTest, DeliversTheBytesThatArrived) {
  const CutCase& c = GetParam();
  platform::CurlHttpLimits limits;
  limits.totalTimeoutMs = 500;  // only the stalled body waits for it
  http_ = platform::MakeCurlHttp(limits);
  LoopbackServer server([&](const std::string&) { return c.response; });

  Outcome out;
  auto request = Start(*http_, server.Url("/versioncheck.php"), out);
  ASSERT_TRUE(Pump([&] { return out.done(); }));
  // A cut-off transfer is delivered as a reply with status 200, not reported to the error
  // callback.
  ASSERT_TRUE(out.reply) << "error " << out.error.value_or(0);
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.reply->status, 200);
  EXPECT_EQ(out.reply->body, c.arrived);
}

// 300 bytes, so a cut is easy to tell from a whole body.
const std::string kPart(300, 'p');

// In ChunkedThenClose, 12c is 300 in hexadecimal, so the first chunk is exactly kPart; the second
// announces 32 bytes but only "abc" arrives, and those three are kept.
INSTANTIATE_TEST_SUITE_P(
    LostConnections, CurlCutOffTest,
    ::testing::Values(
        CutCase{"LongerContentLengthThenClose",
                {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPart, Then::Close}, kPart},
        CutCase{"ChunkedThenClose",
                {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n12c\r\n" + kPart + "\r\n20\r\nabc",
                 Then::Close},
                kPart + "abc"},
        CutCase{"ResetMidBody", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPart, Then::Reset}, kPart},
        // libcurl takes a header block ended by the close as complete.
        CutCase{"ClosedInsideTheHeaders", {"HTTP/1.1 200 OK\r\nContent-Le", Then::Close}, ""},
        CutCase{"HeadersOnlyThenClose", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", Then::Close}, ""},
        CutCase{"StalledMidBody", {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kPart, Then::Hang}, kPart}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The 1 MiB limit ---------------------------------------------------------

struct SizeCase {
  const char* name;
  size_t size;
  // False leaves out Content-Length, so the body ends only when the connection closes.
  bool contentLength;
};

class CurlBodyLimitTest : public CurlHttpTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CurlBodyLimitTest, CutsTheBodyAtOneMiB) {
  const SizeCase& c = GetParam();
  const std::string body = Pattern(c.size);
  LoopbackServer server(
      [&](const std::string&) { return Response{HttpResponse(200, "OK", {}, body, c.contentLength), Then::Close}; });

  Outcome out;
  auto request = Start(*http_, server.Url("/big"), out);
  ASSERT_TRUE(Pump([&] { return out.done(); }));
  ASSERT_TRUE(out.reply) << "error " << out.error.value_or(0);
  EXPECT_EQ(out.reply->status, 200);
  // Sizes are asserted first, so the content comparison only runs on equal lengths.
  ASSERT_EQ(out.reply->body.size(), std::min(c.size, kMiB));
  // EXPECT_TRUE with == avoids printing megabyte strings when it fails.
  EXPECT_TRUE(out.reply->body == body.substr(0, kMiB));
}

// One MiB is kept whole, one byte over loses that byte, and three MiB without Content-Length is
// still cut to one MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, CurlBodyLimitTest,
                         ::testing::Values(SizeCase{"ExactlyOneMiB", kMiB, true},
                                           SizeCase{"OneByteOver", kMiB + 1, true},
                                           SizeCase{"ThreeMiBCloseDelimited", 3 * kMiB, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Cancelling and lifetimes -----------------------------------------------

TEST_F(CurlHttpTest, DestroyingTheRequestClosesTheConnectionAndSilencesIt) {
  // The server never answers, so the request stays in flight until destroyed.
  LoopbackServer server([](const std::string&) { return Response{"", Then::Hang}; });
  Outcome out;
  auto request = Start(*http_, server.Url("/hang"), out);
  // Waiting until the server has the request ensures the reset below must close an open
  // connection.
  ASSERT_TRUE(Pump([&] { return server.RequestCount() == 1; }));

  request.reset();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClientCloses() == 1; }, 5000ms));
  // Gives any callback that would still come time to run.
  PumpFor(200ms);
  EXPECT_EQ(out.calls, 0);
  // After the cancel neither a timer nor a socket may remain on the loop.
  EXPECT_EQ(LoopWaitsFor(), std::make_pair(-1, 1)) << "nothing left to wake the loop";
}

TEST_F(CurlHttpTest, DestroyingTheRequestBeforeTheLoopRunsSilencesIt) {
  LoopbackServer server([](const std::string&) { return Simple(200, "ok"); });
  curltest::RefusingPort refusing;
  // Includes a start that failed and waits to report its error.
  const std::string urls[] = {server.Url("/"), "http://127.0.0.1:" + std::to_string(refusing.port()) + "/",
                              "gopher://127.0.0.1/"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    Outcome out;
    // The request is destroyed before the loop has run once.
    Start(*http_, url, out).reset();
    PumpFor(200ms);
    EXPECT_EQ(out.calls, 0);
  }
  EXPECT_EQ(LoopWaitsFor(), std::make_pair(-1, 1));
}

TEST_F(CurlHttpTest, LeavesNothingOnTheLoopOnceIdle) {
  // Keep-alive leaves a cached connection behind; it must not be polled.
  for (Then then : {Then::Close, Then::KeepAlive}) {
    LoopbackServer server([&](const std::string&) { return Simple(200, "ok", then); });
    Outcome out;
    auto request = Start(*http_, server.Url("/"), out);
    ASSERT_TRUE(Pump([&] { return out.done(); }));
    ASSERT_TRUE(out.reply);
    // Lets the service settle after the callback before the loop is inspected.
    PumpFor(50ms);
    // With nothing in flight the loop must have no time-out left, after both a closed and a
    // kept-alive connection.
    EXPECT_EQ(LoopWaitsFor().first, -1) << "a timer still runs with nothing in flight";
    EXPECT_EQ(out.calls, 1);
  }
}

TEST_F(CurlHttpTest, CallbackMayDestroyItsOwnRequest) {
  LoopbackServer server([](const std::string&) { return Simple(404, "gone"); });
  curltest::RefusingPort refusing;
  const std::string urls[] = {server.Url("/reply"), "http://127.0.0.1:" + std::to_string(refusing.port()) + "/"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    int calls = 0;
    // Declared first, so both callbacks can reset the very request that is calling them.
    std::unique_ptr<HttpRequest> request;
    request = http_->Get(
        url,
        [&](const HttpReply& r) {
          ++calls;
          request.reset();
          // r must stay valid even though the request was just destroyed.
          EXPECT_EQ(r.body, "gone");  // the reply outlives the request it came from
        },
        [&](int) {
          ++calls;
          request.reset();
        });
    // The callback's reset is the signal that it ran; Pump fails if it never does.
    ASSERT_TRUE(Pump([&] { return !request; }));
    // Keeps running to catch a second call after the request is gone.
    PumpFor(50ms);
    EXPECT_EQ(calls, 1);
  }
}

// The agent's way: an HTTPSocket whose events start the next request, which
// replaces (and so destroys) the request whose callback is running.
class ChainingSocket : public platform::HTTPSocket {
 public:
  explicit ChainingSocket(std::vector<std::string> urls) : urls_(std::move(urls)) {}
  void Next() {
    // next_ advances before Get, so each URL is started once; after the last event Next does
    // nothing.
    if (next_ < urls_.size()) Get(urls_[next_++]);
  }
  void Event_PageReceived(const std::string& url, int status, const platform::InternetHeaders&,
                          const std::string& content) override {
    // An entry looks like server.Url("/one") + " 200 /one", since the server echoes the path.
    seen.push_back(url + " " + std::to_string(status) + " " + content);
    Next();
  }
  void Event_Error(int code) override {
    seen.push_back("error " + std::to_string(code));
    Next();
  }
  std::vector<std::string> seen;

 private:
  std::vector<std::string> urls_;
  size_t next_ = 0;
};

TEST_F(CurlHttpTest, CallbackMayStartTheNextRequest) {
  LoopbackServer server([](const std::string& head) {
    const std::string line = RequestLine(head);
    // For "GET /one HTTP/1.1" the space after the path is at 8, so substr(4, 4) gives "/one" as
    // the body.
    return Simple(200, line.substr(4, line.find(' ', 4) - 4), Then::KeepAlive);
  });
  curltest::RefusingPort refusing;
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
  // The socket's requests go through the installed service; it is removed again before TearDown
  // resets http_.
  platform::Service<HttpService>::Install(http_);
  ChainingSocket socket({server.Url("/one"), refused, server.Url("/two"), server.Url("/three")});
  socket.Next();
  ASSERT_TRUE(Pump([&] { return socket.seen.size() == 4; }));
  platform::Service<HttpService>::Install(nullptr);
  // The refused URL shows up as an error in its place and the chain goes on to /two and /three.
  EXPECT_EQ(socket.seen, (std::vector<std::string>{server.Url("/one") + " 200 /one",
                                                    "error " + std::to_string(CURLE_COULDNT_CONNECT),
                                                    server.Url("/two") + " 200 /two",
                                                    server.Url("/three") + " 200 /three"}));
}

TEST_F(CurlHttpTest, NestedLoopInsideACallbackStillServesRequests) {
  // As a modal message box would: the callback runs the loop until another
  // request, on the same kept-alive connection, is answered.
  LoopbackServer server([](const std::string&) { return Simple(200, "ok", Then::KeepAlive); });
  Outcome inner;
  std::unique_ptr<HttpRequest> innerRequest;
  bool innerDoneInside = false;
  Outcome outer;
  // The outer callback starts a second request and runs the loop itself until that one is
  // answered.
  auto outerRequest = http_->Get(
      server.Url("/outer"),
      [&](const HttpReply& r) {
        ++outer.calls;
        innerRequest = Start(*http_, server.Url("/inner"), inner);
        // A nested Pump with a 5 s limit; true only if the inner reply came while the outer
        // callback was still running.
        innerDoneInside = Pump([&] { return inner.done(); }, 5s);
      },
      [&](int code) { outer.error = code; ++outer.calls; });
  ASSERT_TRUE(Pump([&] { return outer.done(); }));
  // The outer request must end in a reply, not the error callback.
  EXPECT_FALSE(outer.error);
  EXPECT_TRUE(innerDoneInside);
  EXPECT_TRUE(inner.reply);
}

TEST_F(CurlHttpTest, DestroyingTheServiceWithRequestsInFlight) {
  LoopbackServer server([](const std::string&) { return Response{"", Then::Hang}; });
  Outcome first, second;
  auto a = Start(*http_, server.Url("/a"), first);
  auto b = Start(*http_, server.Url("/b"), second);
  ASSERT_TRUE(Pump([&] { return server.RequestCount() == 2; }));

  // The service goes while both requests still wait on the hanging server.
  http_.reset();
  // Destroying the service must close both connections, seen by the server as two client closes.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClientCloses() == 2; }, 5000ms));
  a.reset();  // after the service: must not reach into it
  PumpFor(100ms);
  b.reset();
  EXPECT_EQ(first.calls + second.calls, 0);
  // Nothing may remain on the loop once both requests are destroyed.
  EXPECT_EQ(LoopWaitsFor(), std::make_pair(-1, 1));
}

TEST_F(CurlHttpTest, CallbackMayDestroyTheService) {
  LoopbackServer server([](const std::string& head) {
    if (RequestLine(head).find("/hang") != std::string::npos) return Response{"", Then::Hang};
    return Simple(200, "ok");
  });
  Outcome hanging;
  // A second transfer still in flight when the service is destroyed from inside a callback.
  auto stuck = Start(*http_, server.Url("/hang"), hanging);
  ASSERT_TRUE(Pump([&] { return server.RequestCount() == 1; }));
  int calls = 0;
  auto request = http_->Get(
      server.Url("/ok"), [&](const HttpReply&) { ++calls; http_.reset(); }, [&](int) { ++calls; });
  ASSERT_TRUE(Pump([&] { return calls > 0; }));
  EXPECT_FALSE(http_);
  // The hanging connection must be closed by the service's destruction.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return server.ClientCloses() >= 1; }, 5000ms));
  PumpFor(100ms);
  // The hanging request, destroyed only at the end of the test, must never be called.
  EXPECT_EQ(hanging.calls, 0);
  EXPECT_EQ(calls, 1);
}

// Two requests that time out together usually end in the same pass over the
// transfers; whatever the first callback drops must stay silent.
TEST_F(CurlHttpTest, FirstOfTwoFailuresMayDropTheOtherOrTheService) {
  LoopbackServer server([](const std::string&) { return Response{"", Then::Hang}; });
  platform::CurlHttpLimits limits;
  // Both requests hang, so the 200 ms limit ends them at about the same time.
  limits.totalTimeoutMs = 200;
  for (bool dropService : {false, true}) {
    SCOPED_TRACE(dropService ? "drops the service" : "drops the other request");
    // A new service each round; the first round's service is released here.
    http_ = platform::MakeCurlHttp(limits);
    int calls = 0;
    std::unique_ptr<HttpRequest> requests[2];
    for (int i = 0; i < 2; ++i) {
      requests[i] = http_->Get(
          server.Url("/" + std::to_string(i)), [&](const HttpReply&) { ++calls; },
          [&, i](int) {
            ++calls;
            if (dropService) http_.reset();
            else requests[1 - i].reset();
          });
    }
    // Stops at the first callback; whatever it dropped must then stay silent.
    ASSERT_TRUE(Pump([&] { return calls > 0; }));
    PumpFor(100ms);
    // Exactly one callback in each round, whether the other request or the whole service was
    // dropped.
    EXPECT_EQ(calls, 1);
  }
}

// --- Concurrency ---------------------------------------------------------------

TEST_F(CurlHttpTest, AnswersTwoConcurrentRequests) {
  // Neither is answered before both have arrived, so serial handling would
  // never finish.
  std::mutex mutex;
  std::condition_variable arrived;
  int count = 0;
  bool bothSeen = false;
  // Each request waits here for the other, so both must be in flight together for either to be
  // answered.
  LoopbackServer server([&](const std::string& head) {
    std::unique_lock lock(mutex);
    ++count;
    arrived.notify_all();
    // The wait is bounded at 5 s; if the second request never comes, bothSeen stays false and the
    // reply is still sent.
    if (arrived.wait_for(lock, 5s, [&] { return count == 2; })) bothSeen = true;
    const std::string line = RequestLine(head);
    // The body names the path, e.g. "body of /first", so the replies can't be swapped unnoticed.
    return Simple(200, "body of " + line.substr(4, line.find(' ', 4) - 4));
  });
  Outcome first, second;
  auto a = Start(*http_, server.Url("/first"), first);
  auto b = Start(*http_, server.Url("/second"), second);
  ASSERT_TRUE(Pump([&] { return first.done() && second.done(); }));
  ASSERT_TRUE(first.reply && second.reply);
  EXPECT_EQ(first.reply->body, "body of /first");
  EXPECT_EQ(second.reply->body, "body of /second");
  // bothSeen is written under this mutex by the server's handler, so it is read under it too.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bothSeen);
}

// --- Proxies as libcurl takes them from the environment ----------------------

TEST_F(CurlHttpTest, HonoursHttpProxy) {
  LoopbackServer proxy([](const std::string&) { return Simple(200, "via proxy"); });
  // Set after the service was made; TearDown unsets it again.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  // Only the proxy is contacted; the host in the URL is sent as text and never reached.
  const std::string url = "http://www.kestrovane.com/versioncheck.php?product=tarnello&version=113&target=osx";
  Outcome out;
  auto request = Start(*http_, url, out);
  ASSERT_TRUE(Pump([&] { return out.done(); }));
  ASSERT_TRUE(out.reply) << "error " << out.error.value_or(0);
  EXPECT_EQ(out.reply->url, url);
  EXPECT_EQ(out.reply->body, "via proxy");
  ASSERT_EQ(proxy.RequestCount(), 1u);
  const std::string head = proxy.Requests()[0];
  // Through a proxy the request line carries the absolute URL instead of only the path.
  EXPECT_EQ(RequestLine(head), "GET " + url + " HTTP/1.1");
  // No port in Host, since the URL uses the default HTTP port.
  EXPECT_EQ(RequestHeader(head, "Host"), "www.kestrovane.com");
}

TEST_F(CurlHttpTest, HonoursNoProxy) {
  LoopbackServer server([](const std::string&) { return Simple(200, "direct"); });
  // Connections to this port are refused, so a request sent through this proxy would fail.
  curltest::RefusingPort deadProxy;
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(deadProxy.port())).c_str(), 1);
  // Exempts the loopback address, so the request must bypass the proxy and reach the server
  // directly.
  setenv("no_proxy", "127.0.0.1", 1);
  Outcome out;
  auto request = Start(*http_, server.Url("/"), out);
  ASSERT_TRUE(Pump([&] { return out.done(); }));
  ASSERT_TRUE(out.reply) << "error " << out.error.value_or(0);
  EXPECT_EQ(out.reply->body, "direct");
}

}  // namespace
