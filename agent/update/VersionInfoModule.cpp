/*
 * Runs the update check: CheckVersionUpdate sends a GET for VersionCheckURL through a new
 * UpdateSocketClass, and Event_PageReceived parses the reply. The reply is split on kSeparator. A
 * first field of "1" means an update exists, and fields 3 and 4 then give the release string and
 * the download page; field 2 is not read. The result always goes to
 * MainModule::PostUpdateCheckResponse.
 */
#include "agent/update/VersionInfoModule.h"

#include "agent/main/MainModule.h"

namespace VersionInfoModule {

std::shared_ptr<UpdateSocketClass> UpdateSocket;

namespace {
const std::string kSeparator = "<seperator>";
}

std::string NthField(const std::string& text, const std::string& separator, int n) {
  // For n below 1 the result is empty, and with an empty separator only n of 1 returns anything,
  // the whole text.
  if (n < 1 || separator.empty()) return n == 1 ? text : std::string();
  size_t start = 0;
  for (int i = 1; i < n; ++i) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) return std::string();
    start = at + separator.size();
  }
  size_t end = text.find(separator, start);
  // Example: for "a<seperator>b", n of 2 gives "b", and n of 3 gives empty because the second
  // search fails.
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string VersionCheckURL() {
  return std::string("http://") + kUpdateHost + "/versioncheck.php?product=tarnello&version=" +
         std::to_string(kVersion) + "&target=" + "osx";
}

void CheckVersionUpdate() {
  auto socket = std::make_shared<UpdateSocketClass>();
  // UpdateSocket is the owner left once socket goes out of scope; a later check replaces it.
  UpdateSocket = socket;
  socket->Get(VersionCheckURL());
}

}  // namespace VersionInfoModule

void UpdateSocketClass::Event_PageReceived(const std::string& url, int, const platform::InternetHeaders&,
                                           const std::string& content) {
  // Compares against a freshly built URL, which is always the same because kVersion and
  // kUpdateHost are constants.
  if (url != VersionInfoModule::VersionCheckURL()) return;
  bool updateAvailable = false;
  std::string releaseString;
  std::string downloadPage;
  if (VersionInfoModule::NthField(content, VersionInfoModule::kSeparator, 1) == "1") {
    updateAvailable = true;
    releaseString = VersionInfoModule::NthField(content, VersionInfoModule::kSeparator, 3);
    downloadPage = VersionInfoModule::NthField(content, VersionInfoModule::kSeparator, 4);
  }
  // Also sent when there is no update, with both strings empty.
  MainModule::PostUpdateCheckResponse(updateAvailable, releaseString, downloadPage);
}
