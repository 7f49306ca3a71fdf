// The HTTP service as the agent installs it: libcurl and the TLS libraries
// behind it cost several megabytes the moment they are loaded, so the curl
// backend lives in a module that is loaded on the first request only.
#pragma once

#include <memory>
#include <string>

#include "platform/net/HTTPSocket.h"

namespace platform {

// modulePath: the loadable curl backend (libTarnelloHTTP.so). When it cannot be
// loaded, every request ends in its error callback, on the loop. userAgent goes
// with every request.
std::shared_ptr<HttpService> MakeCurlHttpLoader(const std::string& modulePath, const std::string& userAgent);

}  // namespace platform
