// The update check: one HTTP GET to the maker's web server per request of the pane.
#pragma once

#include <memory>
#include <string>

#include "platform/net/HTTPSocket.h"
#include "shared/Version.h"

class UpdateSocketClass : public platform::HTTPSocket {
 public:
  void Event_PageReceived(const std::string& url, int httpStatus, const platform::InternetHeaders& headers,
                          const std::string& content) override;
};

namespace VersionInfoModule {

extern std::shared_ptr<UpdateSocketClass> UpdateSocket;

inline constexpr int kVersion = tarnello::kAgentVersionNumber;
// The maker's web server.
inline constexpr const char* kUpdateHost = "www.kestrovane.com";

void CheckVersionUpdate();
std::string VersionCheckURL();

// Field n (from 1) of text split by a separator; empty beyond the last field.
std::string NthField(const std::string& text, const std::string& separator, int n);

}  // namespace VersionInfoModule
