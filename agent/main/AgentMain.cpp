// The agent executable: installs the real platform backends, then runs the
// program on them.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/main/App.h"
#include "platform/core/Service.h"
#include "platform/curl/CurlHttpLoader.h"
#include "platform/glib/GlibEventLoop.h"
#include "platform/glib/GlibNotifications.h"
#include "platform/plist/PlistDesktop.h"
#include "platform/plist/PlistPreferences.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11MessageBox.h"
#include "platform/x11/X11Window.h"
#include "shared/Identifiers.h"

int main(int argc, char** argv) {
  using platform::Service;
  std::string error;

  auto loop = platform::MakeGlibEventLoop();
  Service<platform::EventLoopService>::Install(loop);

  auto display = platform::x11::Connection::Open(nullptr, &error);
  if (!display) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  auto bus = platform::GlibNotificationService::Connect(&error);
  if (!bus) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // One agent per session: the second one leaves the running one alone.
  if (!bus->OwnName(std::string(tarnello::kAgentBundleIdentifier))) {
    std::fprintf(stderr, "TarnelloAgent: already running in this session\n");
    return 0;
  }
  // The display or the bus going away ends the session for us: leave the loop,
  // release everything in order, and say so in the exit status.
  bool lost = false;
  auto end = [&lost, loop] {
    lost = true;
    loop->Quit();
  };
  display->SetLostHandler(end);
  bus->SetLostHandler(end);
  Service<platform::NotificationService>::Install(bus);
  Service<platform::PreferencesService>::Install(platform::MakePlistPreferences());
  Service<platform::DesktopService>::Install(platform::MakePlistDesktop());
  Service<platform::WindowService>::Install(platform::x11::MakeX11WindowService(display));
  Service<platform::MessageBoxService>::Install(platform::x11::MakeX11MessageBox(display, loop, std::string(tarnello::kAgentName)));
  Service<platform::InputService>::Install(platform::x11::MakeX11Input(display));
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  Service<platform::HttpService>::Install(platform::MakeCurlHttpLoader(
      (exe.parent_path().parent_path() / "Frameworks" / "libTarnelloHTTP.so").string(),
      std::string(tarnello::kAgentName) + "/" + std::string(tarnello::kAgentVersion)));

  int status = RunAgentProgram();
  // A store still held gets its last try now.
  Service<platform::PreferencesService>::Install(nullptr);
  return lost ? 1 : status;
}
