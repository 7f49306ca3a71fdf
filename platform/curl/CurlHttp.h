// The HTTP client on libcurl's multi interface, driven by the default GLib
// main context: no thread of ours, no timer while nothing is in flight.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/net/HTTPSocket.h"

namespace platform {

struct CurlHttpLimits {
  // A server that takes the connection but never answers must not keep a
  // request (and the update check behind it) open for ever; 10 s to connect
  // and 30 s for the whole exchange are generous for one small page.
  long connectTimeoutMs = 10'000;
  long totalTimeoutMs = 30'000;
  // The agent only ever fetches a short text page; anything longer is cut here
  // and delivered as far as it got.
  std::size_t maxBodyBytes = std::size_t{1} << 20;
  std::string userAgent;  // the caller's product and version; empty sends none
};

// The backend the agent installs as Service<HttpService>.
std::shared_ptr<HttpService> MakeCurlHttp(const std::string& userAgent);
// The same with other limits (tests use short time-outs).
std::shared_ptr<HttpService> MakeCurlHttp(const CurlHttpLimits& limits);

}  // namespace platform
