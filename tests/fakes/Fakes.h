// Fakes of every platform service: they keep state, raise the same events as
// the real backends and offer test controls (fire a timer, move the pointer,
// press a hot key, deliver a notification, answer a request, advance the clock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/app/EventLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/display/Window.h"
#include "platform/input/Input.h"
#include "platform/net/HTTPSocket.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/preferences/Preferences.h"

namespace fakes {

// A shared journal of what the platform was asked to do, in order, for tests
// that check the order of calls across services ("post Handshake", "timer 2").
using Journal = std::vector<std::string>;

class FakeTimer;

class FakeEventLoop : public platform::EventLoopService {
 public:
  explicit FakeEventLoop(Journal* journal) : journal_(journal) {}
  void Run(const std::function<void()>& open) override;
  void Quit() override { quitRequested = true; }
  void RunUntil(const std::function<bool()>& done) override;
  double Microseconds() override { return now; }
  std::unique_ptr<platform::TimerBackend> CreateTimer(std::function<void()> action) override;

  // Fires every running timer once (in creation order).
  void FireTimers();
  void Advance(double microseconds) { now += microseconds; }
  std::vector<FakeTimer*> timers;

  double now = 1'000'000'000.0;
  bool quitRequested = false;
  bool ran = false;
  // Called by RunUntil each round, so that a test can dismiss a modal box.
  std::function<void()> onNestedLoop;

 private:
  Journal* journal_;
};

class FakeTimer : public platform::TimerBackend {
 public:
  FakeTimer(FakeEventLoop* loop, std::function<void()> action, Journal* journal)
      : loop_(loop), action_(std::move(action)), journal_(journal) {}
  ~FakeTimer() override;
  void Apply(int periodMs, int mode) override;
  void Fire() { action_(); }
  bool running() const { return mode != 0; }
  int period = 0;
  int mode = 0;
  int restarts = 0;  // times a stopped or re-timed timer was (re)started

 private:
  FakeEventLoop* loop_;
  std::function<void()> action_;
  Journal* journal_;
};

class FakeMessageBox : public platform::MessageBoxService {
 public:
  explicit FakeMessageBox(Journal* journal) : journal_(journal) {}
  void Show(const std::string& text) override;
  std::vector<std::string> shown;

 private:
  Journal* journal_;
};

class FakePreferences : public platform::PreferencesService {
 public:
  explicit FakePreferences(Journal* journal) : journal_(journal) {}
  std::optional<platform::Value> CopyAppValue(const std::string& key, const std::string& domain) override;
  void SetAppValue(const std::string& key, const std::optional<platform::Value>& value,
                   const std::string& domain) override;
  bool AppSynchronize(const std::string& domain) override;
  std::optional<platform::Dictionary> CopyPersistentDomain(const std::string& domain) override;
  bool SetPersistentDomain(const std::string& domain, const std::optional<platform::Dictionary>& value) override;

  std::map<std::string, platform::Dictionary> stored;  // what "disk" holds
  std::map<std::string, std::map<std::string, std::optional<platform::Value>>> pending;
  std::vector<std::string> setOrder;  // keys in the order SetAppValue got them
  bool synchronizeSucceeds = true;

 private:
  Journal* journal_;
};

class FakeNotifications : public platform::NotificationService {
 public:
  explicit FakeNotifications(Journal* journal) : journal_(journal) {}
  int Add(const std::string& name, const std::string& object, int suspensionBehavior,
          platform::NotificationCallback callback) override;
  void Remove(int registration) override;
  void Post(const std::string& name, const std::string& object, const platform::Dictionary& userInfo,
            bool deliverImmediately) override;

  // Delivers as if another process had posted it; returns the observers reached.
  int Deliver(const std::string& name, const std::string& object, const platform::Dictionary& userInfo = {});

  struct Registration {
    int id;
    std::string name, object;
    int behavior;
    platform::NotificationCallback callback;
  };
  struct Posted {
    std::string name, object;
    platform::Dictionary userInfo;
    bool deliverImmediately;
  };
  std::vector<Registration> registrations;
  std::vector<Posted> posted;
  // Posts reach this process's own observers too, as on the bus.
  bool loopBack = true;

 private:
  Journal* journal_;
  int nextId_ = 1;
};

// One recorded drawing operation with its single-precision arguments.
struct DrawOp {
  std::string name;
  std::vector<float> args;
  bool operator==(const DrawOp& o) const { return name == o.name && args == o.args; }
};
std::ostream& operator<<(std::ostream& os, const DrawOp& op);

class FakeGraphicsContext : public platform::GraphicsContext {
 public:
  explicit FakeGraphicsContext(std::vector<DrawOp>* ops) : ops_(ops) {}
  void SetAlpha(float a) override { Rec("SetAlpha", {a}); }
  void ClearRect(const platform::CGRect& r) override { Rec("ClearRect", {r.left, r.top, r.width, r.height}); }
  void TranslateCTM(float tx, float ty) override { Rec("TranslateCTM", {tx, ty}); }
  void RotateCTM(float angle) override { Rec("RotateCTM", {angle}); }
  void SetRGBFillColor(float r, float g, float b, float a) override { Rec("SetRGBFillColor", {r, g, b, a}); }
  void AddArc(float x, float y, float radius, float s, float e, bool cw) override {
    Rec("AddArc", {x, y, radius, s, e, cw ? 1.0f : 0.0f});
  }
  void AddRect(const platform::CGRect& r) override { Rec("AddRect", {r.left, r.top, r.width, r.height}); }
  void FillPath() override { Rec("FillPath", {}); }
  void EOFillPath() override { Rec("EOFillPath", {}); }
  void Flush() override { Rec("Flush", {}); }

 private:
  void Rec(const char* name, std::vector<float> args) { ops_->push_back({name, std::move(args)}); }
  std::vector<DrawOp>* ops_;
};

class FakeWindowService;

class FakeWindow : public platform::WindowBackend {
 public:
  FakeWindow(FakeWindowService* service, platform::WindowLayout layout, platform::WindowEventSink* sink)
      : layout(std::move(layout)), sink(sink), service_(service) {}
  void SetBounds(int l, int t, int w, int h) override;
  void Show() override;
  void Close() override;
  bool MakeTransparent() override;
  void SetIgnoreClicks(bool v) override { ignoreClicks = v; }
  void SetHasNoShadow(bool v) override { noShadow = v; }
  std::unique_ptr<platform::GraphicsContext> CreateContext() override;

  // Raises the Paint event, as an expose would.
  void Expose() { sink->OnPaint(); }

  platform::WindowLayout layout;
  platform::WindowEventSink* sink;
  int left = 0, top = 0, width = 0, height = 0;
  bool shown = false, closed = false, ignoreClicks = false, noShadow = false, transparent = false;
  std::vector<DrawOp> ops;  // every frame drawn into this window
  int frames = 0;           // contexts handed out
  bool hasContext = true;

 private:
  FakeWindowService* service_;
};

class FakeWindowService : public platform::WindowService {
 public:
  explicit FakeWindowService(Journal* journal) : journal(journal) {}
  std::unique_ptr<platform::WindowBackend> CreateWindow(const platform::WindowLayout& layout,
                                                        platform::WindowEventSink* sink) override;
  FakeWindow* last() const { return windows.empty() ? nullptr : windows.back(); }
  std::vector<FakeWindow*> windows;  // alive windows only
  int created = 0;
  bool transparencyWorks = true;
  Journal* journal;
};

class FakeHotKey;

class FakeInput : public platform::InputService {
 public:
  explicit FakeInput(Journal* journal) : journal_(journal) {}
  void ListenApplication(platform::InputEventSink* sink) override;
  void ListenMonitor(platform::InputEventSink* sink) override;
  void StopListening(platform::InputEventSink* sink) override;
  int MouseX() override { return x; }
  int MouseY() override { return y; }
  std::unique_ptr<platform::HotKeyRegistration> RegisterHotKey(int macKeyCode, int carbonModifiers,
                                                               uint32_t signature, int id, int* error) override;

  // Sends one event to the monitor sinks, or to the application sinks while
  // the pointer is over one of the agent's own windows, as the real backend does.
  void Send(platform::MouseEvent e);
  void MoveTo(float px, float py);
  // Presses a key combination: every application sink whose registration matches gets it.
  bool PressHotKey(int macKeyCode, int carbonModifiers);

  struct Grab {
    int keyCode, modifiers;
    uint32_t signature;
    int id;
  };
  std::vector<Grab> grabs;            // registrations alive now
  std::vector<Grab> takenByOthers;    // combinations another client holds
  std::vector<std::string> hotKeyLog;  // "add 111/256", "remove 111/256"
  std::vector<platform::InputEventSink*> appSinks, monitorSinks;
  int x = 0, y = 0;
  bool overOwnWindow = false;

 private:
  friend class FakeHotKey;
  Journal* journal_;
};

class FakeHttp : public platform::HttpService {
 public:
  explicit FakeHttp(Journal* journal) : journal_(journal) {}
  std::unique_ptr<platform::HttpRequest> Get(const std::string& url,
                                             std::function<void(const platform::HttpReply&)> onReply,
                                             std::function<void(int)> onError) override;
  struct Pending {
    std::string url;
    std::function<void(const platform::HttpReply&)> onReply;
    std::function<void(int)> onError;
    bool cancelled = false;
  };
  // Answers request i (default: the latest). False when it was cancelled.
  bool Reply(const std::string& body, int status = 200, int i = -1);
  bool Fail(int error = 7, int i = -1);
  std::vector<std::shared_ptr<Pending>> requests;

 private:
  Journal* journal_;
};

class FakeDesktop : public platform::DesktopService {
 public:
  explicit FakeDesktop(Journal* journal) : journal_(journal) {}
  std::optional<std::string> MainBundlePath() override { return bundlePath; }
  std::optional<platform::Dictionary> BundleInfo(const std::string& path) override;
  int RegisterHelpBook(const std::string& bundlePath) override;
  bool OpenHelpAnchor(const std::string& anchor, const std::string& book) override;
  bool OpenURL(const std::string& url) override;
  bool LaunchApplication(const std::string& bundlePath) override;
  bool PathExists(const std::string& path) override { return files.count(path) != 0; }
  std::optional<std::string> ReadFile(const std::string& path) override;

  std::optional<std::string> bundlePath;
  std::map<std::string, platform::Dictionary> infos;  // bundle path -> Info.plist
  std::map<std::string, std::string> files;           // path -> contents
  std::vector<std::string> registered, opened, launched, refused;

 private:
  Journal* journal_;
};

// The seventeen settings keys with their defaults, as the settings pane sends them.
platform::Dictionary DefaultSettingsRecord();

// Installs a full set of fakes for the lifetime of the object.
struct FakePlatform {
  FakePlatform();
  ~FakePlatform();
  Journal journal;
  std::shared_ptr<FakeEventLoop> loop;
  std::shared_ptr<FakeMessageBox> messageBox;
  std::shared_ptr<FakePreferences> preferences;
  std::shared_ptr<FakeNotifications> notifications;
  std::shared_ptr<FakeWindowService> windows;
  std::shared_ptr<FakeInput> input;
  std::shared_ptr<FakeHttp> http;
  std::shared_ptr<FakeDesktop> desktop;
};

}  // namespace fakes
