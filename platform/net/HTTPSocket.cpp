/*
 * Turns the HTTP service's reply or error callback into the socket's events; a new Get replaces,
 * and so cancels, the request in flight.
 */
#include "platform/net/HTTPSocket.h"

#include "platform/core/Service.h"

namespace platform {

void HTTPSocket::Get(const std::string& url) {
  request_ = Service<HttpService>::Get().Get(
      url, [this](const HttpReply& r) { Event_PageReceived(r.url, r.status, r.headers, r.body); },
      [this](int error) { Event_Error(error); });
}

}  // namespace platform
