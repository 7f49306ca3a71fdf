// preferences-host: our System Preferences. Opens the pane bundle named on
// its command line, creates its principal class, loads its interface file,
// shows the main view in a window, and destroys the pane when the window
// closes or the process is asked to stop (SIGTERM, SIGINT, SIGHUP) or loses
// its session bus. What the user set is written before the host ends, by any
// of those ways or by losing the X server.
#include <dlfcn.h>
#include <errno.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/HostWindow.h"
#include "platform/core/Service.h"
#include "platform/glib/GlibNotifications.h"
#include "platform/kit/Bundle.h"
#include "platform/kit/DistributedNotificationCenter.h"
#include "platform/kit/PreferencePane.h"
#include "platform/kit/Runtime.h"
#include "platform/plist/PlistDesktop.h"
#include "platform/plist/PlistUserDefaults.h"
#include "platform/qt/QtImage.h"
#include "platform/qt/QtInterface.h"

namespace {

constexpr const char* kHostName = "com.kestrovane.PreferencesHost";
constexpr const char* kActivate = "com.kestrovane.PreferencesHost.Activate";

// Paths and names come from outside (the bundle's folder, its files); a
// control character in one must not break the message's one line.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "preferences-host: %s\n", Printable(message).c_str());
  return 1;
}

std::string InfoString(const platform::Dictionary& info, const char* key) {
  auto it = info.find(key);
  return it != info.end() && it->second.IsString() ? it->second.AsString() : std::string();
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// dlopen would wait for ever on a FIFO and read a device to its end.
bool CheckModule(const std::string& path, std::string* why) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *why = "module: " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "module: " + path + " is not a regular file";
    return false;
  }
  return true;
}

std::string Absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result = real;
  free(real);
  return result;
}

// Qt would abort without a display; say so plainly instead.
bool DisplayReachable(std::string* why) {
  const char* platformName = std::getenv("QT_QPA_PLATFORM");
  if (platformName && *platformName && std::string(platformName) != "xcb") return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    *why = "X11: no display (DISPLAY is not set)";
    return false;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  if (!ok) *why = std::string("X11: cannot open display ") + display;
  return ok;
}

// The pane object and its interface, destroyed in that order.
struct OpenPane {
  const platform::ClassDescription* cls = nullptr;
  std::unique_ptr<platform::NSObject> object;
  platform::NSPreferencePane* pane = nullptr;
  std::unique_ptr<platform::qt::LoadedInterface> interface;
  ~OpenPane() {
    object.reset();  // dealloc ends its observations while its controls still exist
    interface.reset();
  }
};

// Qt ends the process with exit() when the X server goes away; what the
// user set is written then too. Nothing else runs at that point: the pane and
// its widgets stay as they are. Held here, it outlives main's own reference.
std::shared_ptr<platform::UserDefaultsService> defaultsToFlushAtExit;

void FlushAtExit() {
  if (!defaultsToFlushAtExit) return;
  defaultsToFlushAtExit->SetStoreObserver({});
  defaultsToFlushAtExit->Flush();
}

// Tells the window how each store went, for as long as the window exists.
class StoreWatch {
 public:
  StoreWatch(platform::UserDefaultsService& defaults, host::HostWindow& window) : defaults_(defaults) {
    // Told from inside the defaults, on whichever thread wrote: the window
    // learns of it from its own loop, where it may ask the defaults again.
    defaults.SetStoreObserver([&defaults, &window](bool ok, const std::string& error) {
      QMetaObject::invokeMethod(
          &window,
          [&defaults, &window, ok, reason = QString::fromStdString(error)] {
            if (!ok)
              window.ShowStoreFailure(reason);
            else if (!defaults.HasUnstored())
              window.ShowStoreFailure({});
          },
          Qt::QueuedConnection);
    });
  }
  ~StoreWatch() { defaults_.SetStoreObserver({}); }
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;

 private:
  platform::UserDefaultsService& defaults_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preferences-host PATH.prefPane\n");
    return 2;
  }
  const std::string bundlePath = Absolute(argv[1]);
  if (!IsDirectory(bundlePath)) return Fail("bundle: no such pane bundle: " + std::string(argv[1]));

  auto desktop = platform::MakePlistDesktop();
  platform::Service<platform::DesktopService>::Install(desktop);
  auto info = desktop->BundleInfo(bundlePath);
  if (!info) return Fail("bundle: " + bundlePath + " has no readable Contents/Info.plist");
  const std::string executable = InfoString(*info, "CFBundleExecutable");
  const std::string principal = InfoString(*info, "NSPrincipalClass");
  const std::string nib = InfoString(*info, "NSMainNibFile");
  if (executable.empty() || executable.find('/') != std::string::npos)
    return Fail("bundle: Info.plist names no CFBundleExecutable");
  if (principal.empty()) return Fail("bundle: Info.plist names no NSPrincipalClass");
  if (nib.empty() || nib.find('/') != std::string::npos) return Fail("bundle: Info.plist names no NSMainNibFile");

  std::string why;
  if (!DisplayReachable(&why)) return Fail(why);

  std::string error;
  auto notifications = platform::GlibNotificationService::Connect(&error);
  if (!notifications) return Fail(error);
  platform::Service<platform::NotificationService>::Install(notifications);
  // One window per session: a second host brings the first one forward.
  if (!notifications->OwnName(kHostName)) {
    notifications->Post(kActivate, kHostName, {}, true);
    std::fprintf(stderr, "preferences-host: already open; brought its window forward\n");
    return 0;
  }
  auto defaults = platform::MakePlistUserDefaults();
  platform::Service<platform::UserDefaultsService>::Install(defaults);
  platform::Service<platform::ImageService>::Install(platform::qt::MakeQtImageService());
  defaultsToFlushAtExit = defaults;
  std::atexit(FlushAtExit);

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(true);
  // Caught from here on, before anyone can see the window: a stop request
  // that came before the loop runs is handled once it does, and still saves.
  // The handlers stay to the end, so that a second request cannot cut the
  // last write short.
  auto quit = +[](gpointer) -> gboolean {
    QApplication::quit();
    return G_SOURCE_CONTINUE;
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, quit, nullptr);
  // Without the bus the window would go on without the agent hearing it.
  notifications->SetLostHandler([] { QApplication::exit(1); });

  host::HostWindow window;
  auto watch = std::make_unique<StoreWatch>(*defaults, window);

  platform::runtime::SetLoadingBundle(bundlePath);
  const std::string modulePath = bundlePath + "/Contents/Linux/" + executable;
  if (!CheckModule(modulePath, &why)) return Fail(why);
  void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  platform::runtime::SetLoadingBundle("");
  if (!module) return Fail(std::string("module: ") + dlerror());

  auto open = std::make_unique<OpenPane>();
  open->cls = platform::runtime::LookUpClass(principal);
  if (!open->cls || !open->cls->create) return Fail("runtime: unknown principal class " + principal);
  open->object = open->cls->create();
  open->pane = dynamic_cast<platform::NSPreferencePane*>(open->object.get());
  if (!open->pane) return Fail("runtime: principal class " + principal + " is not a preference pane");
  open->pane->initWithBundle(std::make_shared<platform::NSBundle>(bundlePath));

  const std::string resources = bundlePath + "/Contents/Resources";
  std::string uiPath = resources + "/" + nib;
  if (uiPath.size() < 3 || uiPath.compare(uiPath.size() - 3, 3, ".ui") != 0) uiPath += ".ui";
  open->interface = platform::qt::LoadInterface(uiPath, resources, *open->cls, open->object.get(), &error);
  if (!open->interface) return Fail(error);
  open->pane->mainViewDidLoad();

  window.setWindowTitle(QString::fromStdString(InfoString(*info, "CFBundleName")));
  window.SetPaneView(open->interface->mainView());
  window.Fit();
  window.show();

  platform::NSObject activation;
  platform::NSDistributedNotificationCenter::defaultCenter().addObserver(
      &activation,
      [&window](const platform::NSNotification&) {
        window.showNormal();
        window.raise();
        window.activateWindow();
      },
      kActivate, kHostName);

  int status = app.exec();

  platform::NSDistributedNotificationCenter::defaultCenter().removeObserver(&activation);
  // The view goes back to the interface, which deletes it after the pane.
  window.TakePaneView();
  open.reset();
  // Nothing the user set may be lost: the defaults are written before exit.
  watch.reset();
  defaultsToFlushAtExit.reset();
  bool stored = defaults->Flush() && !defaults->HasUnstored();
  if (!stored) {
    std::fprintf(stderr, "preferences-host: defaults: quitting with settings that could not be saved\n");
    if (status == 0) status = 1;
  }
  platform::Service<platform::UserDefaultsService>::Install(nullptr);
  return status;
}
