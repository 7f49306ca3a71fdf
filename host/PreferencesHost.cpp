// preferences-host: our System Preferences. Opens the pane bundle named on
// its command line, creates its principal class, loads its interface file,
// shows the main view in a window, and destroys the pane when the window
// closes or the process is asked to stop (SIGTERM, SIGINT).
#include <dlfcn.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

int Fail(const std::string& message) {
  std::fprintf(stderr, "preferences-host: %s\n", message.c_str());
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

// Closing the window ends the host, whatever other windows (a colour
// dialog) are still open.
class HostWindow : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    QApplication::quit();
  }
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

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(true);
  // Caught from here on, before anyone can see the window: a stop request
  // that came before the loop runs is handled once it does, and still saves.
  auto quit = +[](gpointer) -> gboolean {
    QApplication::quit();
    return G_SOURCE_CONTINUE;
  };
  guint term = g_unix_signal_add(SIGTERM, quit, nullptr);
  guint intr = g_unix_signal_add(SIGINT, quit, nullptr);

  platform::runtime::SetLoadingBundle(bundlePath);
  const std::string modulePath = bundlePath + "/Contents/Linux/" + executable;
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

  HostWindow window;
  window.setWindowTitle(QString::fromStdString(InfoString(*info, "CFBundleName")));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(open->interface->mainView());
  layout->setSizeConstraint(QLayout::SetFixedSize);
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
  g_source_remove(term);
  g_source_remove(intr);

  platform::NSDistributedNotificationCenter::defaultCenter().removeObserver(&activation);
  open.reset();
  // Nothing the user set may be lost: the defaults are written before exit.
  platform::FlushPlistUserDefaults(*defaults);
  platform::Service<platform::UserDefaultsService>::Install(nullptr);
  return status;
}
