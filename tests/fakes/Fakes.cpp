/*
 * Defines the fakes' behaviour in one place: the event loop and timers, message box, preferences,
 * notifications, windows and drawing, input and hot keys, HTTP, desktop and FakePlatform. The loop
 * never runs by itself: Run calls the opening function once and returns, timers fire only through
 * FireTimers, and the clock moves only with Advance. Every fake writes to the journal FakePlatform
 * hands it, so a test can check the order of effects across services.
 */
#include "tests/fakes/Fakes.h"

#include <algorithm>
#include <ostream>

#include "platform/core/Service.h"
#include "shared/Identifiers.h"

namespace fakes {

using platform::Dictionary;
using platform::Value;

void FakeEventLoop::Run(const std::function<void()>& open) {
  ran = true;
  open();
}

// Checks done before each round and stops after 1000 rounds even if done never holds. Time does
// not move and no timer fires here, so only onNestedLoop can change the outcome. quitRequested is
// never reset, so after Quit every later RunUntil returns at once.
void FakeEventLoop::RunUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done() && !quitRequested; ++i)
    if (onNestedLoop) onNestedLoop();
}

// The caller owns the timer; the loop keeps a plain pointer to it, which the timer's destructor
// removes.
std::unique_ptr<platform::TimerBackend> FakeEventLoop::CreateTimer(std::function<void()> action) {
  auto t = std::make_unique<FakeTimer>(this, std::move(action), journal_);
  timers.push_back(t.get());
  return t;
}

void FakeEventLoop::FireTimers() {
  // Takes a snapshot, since an action may create or destroy timers. Each entry is checked against
  // the live list, so a timer destroyed earlier in the round is skipped and one created during it
  // waits for the next call. Firing leaves mode alone, so a running timer fires again on every
  // later call.
  auto snapshot = timers;
  for (FakeTimer* t : snapshot)
    if (std::find(timers.begin(), timers.end(), t) != timers.end() && t->running()) t->Fire();
}

// The loop must outlive every timer it created.
FakeTimer::~FakeTimer() { std::erase(loop_->timers, this); }

void FakeTimer::Apply(int p, int m) {
  // Counts a start from stopped, or a change of period while running. From stopped: Apply(100,1)
  // gives 1, the same call again still 1, Apply(200,1) gives 2, Apply(0,0) adds nothing, and
  // Apply(200,1) then gives 3. A change of mode at the same period does not count.
  if (m != 0 && (mode == 0 || p != period)) ++restarts;
  period = p;
  mode = m;
  // A stop is journaled too, as timer 0.
  journal_->push_back("timer " + std::to_string(m));
}

void FakeMessageBox::Show(const std::string& text) {
  shown.push_back(text);
  journal_->push_back("msgbox " + text);
}

std::optional<Value> FakePreferences::CopyAppValue(const std::string& key, const std::string& domain) {
  journal_->push_back("pref read " + key);
  // Pending values win over stored ones, and a pending removal reads as absent.
  auto p = pending.find(domain);
  if (p != pending.end()) {
    auto k = p->second.find(key);
    if (k != p->second.end()) return k->second;
  }
  auto d = stored.find(domain);
  if (d == stored.end()) return std::nullopt;
  auto k = d->second.find(key);
  if (k == d->second.end()) return std::nullopt;
  return k->second;
}

void FakePreferences::SetAppValue(const std::string& key, const std::optional<Value>& value,
                                  const std::string& domain) {
  setOrder.push_back(key);
  pending[domain][key] = value;
}

bool FakePreferences::AppSynchronize(const std::string& domain) {
  journal_->push_back("pref sync " + domain);
  // On failure the pending values stay as they are, and nothing marks the domain held.
  if (!synchronizeSucceeds) return false;
  auto& target = stored[domain];
  for (auto& [k, v] : pending[domain]) {
    if (v)
      target[k] = *v;
    else
      target.erase(k);
  }
  pending.erase(domain);
  return true;
}

std::optional<Dictionary> FakePreferences::CopyPersistentDomain(const std::string& domain) {
  auto d = stored.find(domain);
  if (d == stored.end()) return std::nullopt;
  return d->second;
}

bool FakePreferences::SetPersistentDomain(const std::string& domain, const std::optional<Dictionary>& value) {
  // Replaces or removes the whole domain and drops its pending sets; it is refused while
  // synchronizeSucceeds is false.
  if (!synchronizeSucceeds) return false;
  if (value)
    stored[domain] = *value;
  else
    stored.erase(domain);
  pending.erase(domain);
  return true;
}

int FakeNotifications::Add(const std::string& name, const std::string& object, int behavior,
                           platform::NotificationCallback callback) {
  journal_->push_back("observe " + name);
  registrations.push_back({nextId_, name, object, behavior, std::move(callback)});
  // Ids start at 1 and are never reused, even after Remove.
  return nextId_++;
}

void FakeNotifications::Remove(int id) {
  std::erase_if(registrations, [id](const Registration& r) { return r.id == id; });
}

void FakeNotifications::Post(const std::string& name, const std::string& object, const Dictionary& userInfo,
                             bool deliverImmediately) {
  journal_->push_back("post " + name);
  posted.push_back({name, object, userInfo, deliverImmediately});
  // The post is recorded before delivery, so an observer already finds it in posted.
  if (loopBack) Deliver(name, object, userInfo);
}

int FakeNotifications::Deliver(const std::string& name, const std::string& object, const Dictionary& userInfo) {
  // Callbacks are copied out before any of them runs, so one that adds or removes registrations
  // does not change who is reached. The return value counts the callbacks run.
  std::vector<platform::NotificationCallback> targets;
  for (const auto& r : registrations)
    if (r.name == name && r.object == object) targets.push_back(r.callback);
  for (auto& cb : targets) cb(name, object, userInfo);
  return static_cast<int>(targets.size());
}

std::ostream& operator<<(std::ostream& os, const DrawOp& op) {
  os << op.name << "(";
  // The format is name(a, b, ...), for example SetRGBFillColor(1, 0, 0, 1).
  for (size_t i = 0; i < op.args.size(); ++i) os << (i ? ", " : "") << op.args[i];
  return os << ")";
}

void FakeWindow::SetBounds(int l, int t, int w, int h) {
  left = l;
  top = t;
  width = w;
  height = h;
}

void FakeWindow::Show() {
  shown = true;
  service_->journal->push_back("window show");
}

void FakeWindow::Close() {
  // Closing hides the window, but it stays in the service's list until its handle is destroyed.
  closed = true;
  shown = false;
  service_->journal->push_back("window close");
}

bool FakeWindow::MakeTransparent() {
  transparent = service_->transparencyWorks;
  return transparent;
}

std::unique_ptr<platform::GraphicsContext> FakeWindow::CreateContext() {
  // A closed window, or one whose hasContext is false, gets no context and adds nothing to frames.
  if (!hasContext || closed) return nullptr;
  ++frames;
  // The context appends into ops, so the operations of every frame accumulate there.
  return std::make_unique<FakeGraphicsContext>(&ops);
}

namespace {
class FakeWindowHandle : public platform::WindowBackend {
 public:
  FakeWindowHandle(std::unique_ptr<FakeWindow> w, FakeWindowService* s) : w_(std::move(w)), s_(s) {}
  // Keeps windows limited to live windows; after this, a FakeWindow pointer the test holds no
  // longer points to a live window.
  ~FakeWindowHandle() override { std::erase(s_->windows, w_.get()); }
  void SetBounds(int l, int t, int wd, int h) override { w_->SetBounds(l, t, wd, h); }
  void Show() override { w_->Show(); }
  void Close() override { w_->Close(); }
  bool MakeTransparent() override { return w_->MakeTransparent(); }
  void SetIgnoreClicks(bool v) override { w_->SetIgnoreClicks(v); }
  void SetHasNoShadow(bool v) override { w_->SetHasNoShadow(v); }
  std::unique_ptr<platform::GraphicsContext> CreateContext() override { return w_->CreateContext(); }

 private:
  std::unique_ptr<FakeWindow> w_;
  FakeWindowService* s_;
};
}  // namespace

std::unique_ptr<platform::WindowBackend> FakeWindowService::CreateWindow(const platform::WindowLayout& layout,
                                                                         platform::WindowEventSink* sink) {
  ++created;
  journal->push_back("window create");
  auto w = std::make_unique<FakeWindow>(this, layout, sink);
  // The list does not own the window; ownership moves into the handle returned below.
  windows.push_back(w.get());
  return std::make_unique<FakeWindowHandle>(std::move(w), this);
}

void FakeInput::ListenApplication(platform::InputEventSink* sink) {
  journal_->push_back("listen application");
  appSinks.push_back(sink);
}

void FakeInput::ListenMonitor(platform::InputEventSink* sink) {
  journal_->push_back("listen monitor");
  monitorSinks.push_back(sink);
}

void FakeInput::StopListening(platform::InputEventSink* sink) {
  std::erase(appSinks, sink);
  std::erase(monitorSinks, sink);
}

class FakeHotKey : public platform::HotKeyRegistration {
 public:
  FakeHotKey(FakeInput* input, FakeInput::Grab g) : input_(input), grab_(g) {}
  ~FakeHotKey() override {
    // Logged even when no grab matches. Only the first grab with the same key, modifiers and id is
    // erased, and the signature is not compared.
    input_->hotKeyLog.push_back("remove " + std::to_string(grab_.keyCode) + "/" + std::to_string(grab_.modifiers));
    auto& v = input_->grabs;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (it->keyCode == grab_.keyCode && it->modifiers == grab_.modifiers && it->id == grab_.id) {
        v.erase(it);
        break;
      }
  }

 private:
  FakeInput* input_;
  FakeInput::Grab grab_;
};

std::unique_ptr<platform::HotKeyRegistration> FakeInput::RegisterHotKey(int keyCode, int modifiers,
                                                                        uint32_t signature, int id, int* error) {
  // The key code and modifiers alone decide a refusal, which sets error to 10 and returns no
  // registration.
  for (const auto& g : takenByOthers)
    if (g.keyCode == keyCode && g.modifiers == modifiers) {
      *error = 10;
      hotKeyLog.push_back("refused " + std::to_string(keyCode) + "/" + std::to_string(modifiers));
      return nullptr;
    }
  *error = 0;
  Grab g{keyCode, modifiers, signature, id};
  grabs.push_back(g);
  hotKeyLog.push_back("add " + std::to_string(keyCode) + "/" + std::to_string(modifiers));
  return std::make_unique<FakeHotKey>(this, g);
}

void FakeInput::Send(platform::MouseEvent e) {
  // The cast truncates toward zero, so 10.9 gives 10.
  x = static_cast<int>(e.x);
  y = static_cast<int>(e.y);
  auto sinks = overOwnWindow ? appSinks : monitorSinks;
  for (auto* s : sinks) s->OnMouseEvent(e);
}

void FakeInput::MoveTo(float px, float py) {
  platform::MouseEvent e;
  e.kind = platform::MouseEventKind::Moved;
  e.x = px;
  e.y = py;
  Send(e);
}

bool FakeInput::PressHotKey(int keyCode, int modifiers) {
  std::vector<Grab> hits;
  for (const auto& g : grabs)
    if (g.keyCode == keyCode && g.modifiers == modifiers) hits.push_back(g);
  // Matches and sinks are copied before delivery. Each match goes to each application sink, so two
  // matches and three sinks make six calls, and monitor sinks get none.
  auto apps = appSinks;
  for (const auto& g : hits)
    for (auto* s : apps) s->OnHotKey(g.signature, g.id);
  // Returns true when any registration matched, even if no sink heard it.
  return !hits.empty();
}

namespace {
class FakeRequest : public platform::HttpRequest {
 public:
  explicit FakeRequest(std::shared_ptr<FakeHttp::Pending> p) : p_(std::move(p)) {}
  // Cancelling only marks the shared entry, which stays in requests, so request indexes stay
  // valid.
  ~FakeRequest() override { p_->cancelled = true; }

 private:
  std::shared_ptr<FakeHttp::Pending> p_;
};
}  // namespace

std::unique_ptr<platform::HttpRequest> FakeHttp::Get(const std::string& url,
                                                     std::function<void(const platform::HttpReply&)> onReply,
                                                     std::function<void(int)> onError) {
  journal_->push_back("http get " + url);
  auto p = std::make_shared<Pending>();
  p->url = url;
  p->onReply = std::move(onReply);
  p->onError = std::move(onError);
  requests.push_back(p);
  return std::make_unique<FakeRequest>(p);
}

bool FakeHttp::Reply(const std::string& body, int status, int i) {
  // A negative i selects the latest request. An index past the end, or -1 on an empty list where
  // size() - 1 wraps around, throws std::out_of_range. Answering a request does not remove it, so
  // it can be answered again.
  auto p = requests.at(i < 0 ? requests.size() - 1 : i);
  if (p->cancelled) return false;
  platform::HttpReply r;
  r.url = p->url;
  r.status = status;
  r.body = body;
  p->onReply(r);
  return true;
}

bool FakeHttp::Fail(int error, int i) {
  auto p = requests.at(i < 0 ? requests.size() - 1 : i);
  if (p->cancelled) return false;
  p->onError(error);
  return true;
}

int FakeDesktop::RegisterHelpBook(const std::string& path) {
  // Always reports 0 after recording the path.
  journal_->push_back("help register " + path);
  registered.push_back(path);
  return 0;
}

bool FakeDesktop::OpenHelpAnchor(const std::string& anchor, const std::string& book) {
  // Recorded as book#anchor in the same opened list as URLs, without a journal entry.
  opened.push_back(book + "#" + anchor);
  return true;
}

bool FakeDesktop::OpenURL(const std::string& url) {
  // As the real backend: web addresses only.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    refused.push_back(url);
    return false;
  }
  journal_->push_back("open " + url);
  opened.push_back(url);
  return true;
}

bool FakeDesktop::LaunchApplication(const std::string& path) {
  journal_->push_back("launch " + path);
  launched.push_back(path);
  return true;
}

std::optional<Dictionary> FakeDesktop::BundleInfo(const std::string& path) {
  // A path not in the map gives nullopt; the test fills infos and files.
  auto it = infos.find(path);
  if (it == infos.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeDesktop::ReadFile(const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// String entries take defaultString, and all other entries take defaultInt.
Dictionary DefaultSettingsRecord() {
  Dictionary d;
  for (const auto& def : tarnello::kSettingsRecord)
    d[std::string(def.key)] = def.isString ? Value(std::string(def.defaultString)) : Value(def.defaultInt);
  return d;
}

FakePlatform::FakePlatform()
    : loop(std::make_shared<FakeEventLoop>(&journal)),
      messageBox(std::make_shared<FakeMessageBox>(&journal)),
      preferences(std::make_shared<FakePreferences>(&journal)),
      notifications(std::make_shared<FakeNotifications>(&journal)),
      windows(std::make_shared<FakeWindowService>(&journal)),
      input(std::make_shared<FakeInput>(&journal)),
      http(std::make_shared<FakeHttp>(&journal)),
      desktop(std::make_shared<FakeDesktop>(&journal)) {
  using platform::Service;
  // Each fake is installed under the interface it implements, while the test keeps the typed
  // members to drive it.
  Service<platform::EventLoopService>::Install(loop);
  Service<platform::MessageBoxService>::Install(messageBox);
  Service<platform::PreferencesService>::Install(preferences);
  Service<platform::NotificationService>::Install(notifications);
  Service<platform::WindowService>::Install(windows);
  Service<platform::InputService>::Install(input);
  Service<platform::HttpService>::Install(http);
  Service<platform::DesktopService>::Install(desktop);
}

FakePlatform::~FakePlatform() {
  using platform::Service;
  // Uninstalls every service before the member fakes and the journal are destroyed.
  Service<platform::EventLoopService>::Install(nullptr);
  Service<platform::MessageBoxService>::Install(nullptr);
  Service<platform::PreferencesService>::Install(nullptr);
  Service<platform::NotificationService>::Install(nullptr);
  Service<platform::WindowService>::Install(nullptr);
  Service<platform::InputService>::Install(nullptr);
  Service<platform::HttpService>::Install(nullptr);
  Service<platform::DesktopService>::Install(nullptr);
}

}  // namespace fakes
