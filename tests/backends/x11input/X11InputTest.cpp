// The X11 input backend against a private Xvfb: pointer reports from XInput 2
// raw events, the pointer position, and hot keys as key grabs and raw presses.
#include <X11/keysym.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Input.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::MouseEvent;
using platform::MouseEventKind;
using platform::x11::Connection;

constexpr uint32_t kSignature = 0x5461726E;  // 'Tarn'
constexpr int kCommand = 0x100, kShift = 0x200, kOption = 0x800, kControl = 0x1000;
constexpr uint16_t kMod4 = XCB_MOD_MASK_4, kLock = XCB_MOD_MASK_LOCK, kMod2 = XCB_MOD_MASK_2;
constexpr int kBadAccess = 10;

// What one listener heard, in order.
struct Recorder : platform::InputEventSink {
  explicit Recorder(std::string n = "", std::vector<std::string>* shared = nullptr)
      : name(std::move(n)), log(shared) {}
  bool OnMouseEvent(const MouseEvent& e) override {
    events.push_back(e);
    if (log) log->push_back(name);
    if (then) then();
    return true;  // handled or not, the others must still hear it
  }
  void OnHotKey(uint32_t signature, int id) override {
    EXPECT_EQ(signature, kSignature);
    hotKeys.push_back(id);
  }
  std::vector<MouseEventKind> Kinds() const {
    std::vector<MouseEventKind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }

  std::string name;
  std::vector<std::string>* log;
  std::function<void()> then;
  std::vector<MouseEvent> events;
  std::vector<int> hotKeys;
};

// Another program on the same server: drives the pointer through XTest and
// competes for key grabs.
class Client {
 public:
  explicit Client(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Client() { xcb_disconnect(c_); }

  void MoveTo(int x, int y) { xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0); }
  void Button(int button, bool press) {
    xcb_test_fake_input(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
  }
  // Swaps the left and right buttons, as for a left-handed user.
  bool SwapButtons() {
    auto* r = xcb_get_pointer_mapping_reply(c_, xcb_get_pointer_mapping(c_), nullptr);
    if (!r) return false;
    std::vector<uint8_t> map(xcb_get_pointer_mapping_map(r),
                             xcb_get_pointer_mapping_map(r) + xcb_get_pointer_mapping_map_length(r));
    free(r);
    if (map.size() < 3) return false;
    std::swap(map[0], map[2]);
    auto* s = xcb_set_pointer_mapping_reply(c_, xcb_set_pointer_mapping(c_, map.size(), map.data()), nullptr);
    bool ok = s && s->status == XCB_MAPPING_STATUS_SUCCESS;
    free(s);
    return ok;
  }
  void Warp(int x, int y) { xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, x, y); }
  // Returns once the server has handled everything sent so far.
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  uint16_t ModifierState() {
    auto* r = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
    uint16_t mask = r ? r->mask : 0;
    free(r);
    return mask;
  }
  xcb_keycode_t Keycode(xcb_keysym_t keysym) {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
    xcb_keycode_t k = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(syms);
    return k;
  }
  void MapKey(xcb_keycode_t keycode, xcb_keysym_t keysym) {
    xcb_change_keyboard_mapping(c_, 1, keycode, 1, &keysym);
    Sync();
  }
  int GrabKey(xcb_keycode_t keycode, uint16_t modifiers) {
    xcb_generic_error_t* err = xcb_request_check(
        c_, xcb_grab_key_checked(c_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int code = err ? err->error_code : 0;
    free(err);
    return code;
  }
  void UngrabKey(xcb_keycode_t keycode, uint16_t modifiers) {
    xcb_ungrab_key(c_, keycode, root_, modifiers);
    Sync();
  }
  // Every key goes to this client while it holds the keyboard, as the key
  // that follows Super goes to mutter before it replays it past our grab.
  bool GrabKeyboard() {
    auto* r = xcb_grab_keyboard_reply(
        c_, xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    free(r);
    return ok;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    std::string error;
    conn_ = Connection::Open(xvfb_.display().c_str(), &error);
    ASSERT_TRUE(conn_) << error;
    input_ = platform::x11::MakeX11Input(conn_);
    client_ = std::make_unique<Client>(xvfb_.display());
  }
  void TearDown() override {
    input_.reset();
    conn_.reset();
    client_.reset();
  }

  // Lets every event the server has produced so far reach the listeners;
  // also makes sure the server has seen what we selected before the next move.
  void Settle() {
    client_->Sync();
    // The reply comes after every event queued before it.
    free(xcb_get_input_focus_reply(conn_->xcb(), xcb_get_input_focus(conn_->xcb()), nullptr));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Fatal on failure, as Press: call them in ASSERT_NO_FATAL_FAILURE.
  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    int status = -1;
    std::string out = testsupport::RunCommand(args, {{"DISPLAY", xvfb_.display()}}, &status);
    ASSERT_EQ(status, 0) << out;
  }
  void Press(const std::string& combo) {
    ASSERT_NO_FATAL_FAILURE(Xdotool({"key", combo}));
    Settle();
  }
  uint64_t Queries() { return platform::x11::X11InputPointerQueries(*input_); }

  testsupport::Xvfb xvfb_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<platform::InputService> input_;
  std::unique_ptr<Client> client_;
};

// ---- Pointer

class PointerTest : public X11InputTest {
 protected:
  void SetUp() override {
    X11InputTest::SetUp();
    if (HasFatalFailure()) return;
    input_->ListenApplication(&app_);
    input_->ListenMonitor(&monitor_);
    Settle();
    client_->MoveTo(400, 300);
    Settle();
    app_.events.clear();
    monitor_.events.clear();
  }
  void TearDown() override {
    // Nothing above lies over a window of this client.
    EXPECT_TRUE(app_.events.empty());
    X11InputTest::TearDown();
  }
  Recorder app_, monitor_;
};

TEST_F(PointerTest, MovesReportRootCoordinatesAndTheDeltaFromTheLastReport) {
  client_->MoveTo(430, 280);
  Settle();
  client_->MoveTo(100, 900);
  Settle();
  ASSERT_EQ(monitor_.events.size(), 2u);
  const MouseEvent& a = monitor_.events[0];
  EXPECT_EQ(a.kind, MouseEventKind::Moved);
  EXPECT_EQ(a.x, 430.f);
  EXPECT_EQ(a.y, 280.f);
  EXPECT_EQ(a.deltaX, 30.f);
  EXPECT_EQ(a.deltaY, -20.f);
  const MouseEvent& b = monitor_.events[1];
  EXPECT_EQ(b.x, 100.f);
  EXPECT_EQ(b.y, 900.f);
  EXPECT_EQ(b.deltaX, -330.f);
  EXPECT_EQ(b.deltaY, 620.f);
}

TEST_F(PointerTest, ABurstOfMovesCostsOneQueryAndGivesOneReport) {
  uint64_t before = Queries();
  for (int i = 1; i <= 25; ++i) client_->MoveTo(400 + 4 * i, 300 + 2 * i);
  Settle();
  EXPECT_EQ(Queries() - before, 1u);
  ASSERT_EQ(monitor_.events.size(), 1u);
  EXPECT_EQ(monitor_.events[0].x, 500.f);
  EXPECT_EQ(monitor_.events[0].y, 350.f);
  EXPECT_EQ(monitor_.events[0].deltaX, 100.f);
  EXPECT_EQ(monitor_.events[0].deltaY, 50.f);
}

TEST_F(PointerTest, ButtonsOneToThreeAreReportedAndWheelClicksAreNot) {
  struct Case {
    int xButton;
    int reportedButton;  // Carbon's numbering: 1 primary, 2 secondary, 3 middle; 0: no report
  };
  const Case cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("X button " + std::to_string(c.xButton));
    monitor_.events.clear();
    client_->Button(c.xButton, true);
    Settle();
    client_->Button(c.xButton, false);
    Settle();
    if (c.reportedButton == 0) {
      EXPECT_TRUE(monitor_.events.empty());
      continue;
    }
    ASSERT_EQ(monitor_.Kinds(), (std::vector{MouseEventKind::Down, MouseEventKind::Up}));
    for (const MouseEvent& e : monitor_.events) {
      EXPECT_EQ(e.button, c.reportedButton);
      EXPECT_EQ(e.x, 400.f);
      EXPECT_EQ(e.y, 300.f);
    }
  }
}

TEST_F(PointerTest, MovingWithAButtonHeldIsADrag) {
  client_->Button(1, true);
  Settle();
  client_->MoveTo(410, 305);
  Settle();
  client_->Button(1, false);
  Settle();
  client_->MoveTo(420, 310);
  Settle();
  ASSERT_EQ(monitor_.Kinds(), (std::vector{MouseEventKind::Down, MouseEventKind::Dragged, MouseEventKind::Up,
                                       MouseEventKind::Moved}));
  EXPECT_EQ(monitor_.events[1].x, 410.f);
  EXPECT_EQ(monitor_.events[1].button, 1);
  EXPECT_EQ(monitor_.events[3].x, 420.f);
}

TEST_F(PointerTest, ALeftHandedButtonMapIsFollowed) {
  // Physical button 1 is now the logical right button: Carbon's secondary (2).
  ASSERT_TRUE(client_->SwapButtons());
  client_->Button(1, true);
  Settle();
  client_->MoveTo(410, 305);
  Settle();
  client_->Button(1, false);
  Settle();
  ASSERT_EQ(monitor_.Kinds(), (std::vector{MouseEventKind::Down, MouseEventKind::Dragged, MouseEventKind::Up}));
  for (const MouseEvent& e : monitor_.events) EXPECT_EQ(e.button, 2);
  EXPECT_EQ(monitor_.events[1].chord, 2);
}

TEST_F(PointerTest, PressesInOneBurstKeepTheirOrderAndTheirButtonState) {
  client_->MoveTo(401, 301);
  client_->Button(3, true);
  client_->MoveTo(402, 302);
  client_->Button(3, false);
  Settle();
  ASSERT_EQ(monitor_.Kinds(), (std::vector{MouseEventKind::Moved, MouseEventKind::Down, MouseEventKind::Dragged,
                                       MouseEventKind::Up}));
  for (const MouseEvent& e : monitor_.events) {
    EXPECT_EQ(e.x, 402.f);
    EXPECT_EQ(e.y, 302.f);
  }
}

// The application's own target hears what happens over the agent's windows
// (the message box), the monitors the rest: each report reaches one of them.
TEST_F(X11InputTest, EachReportReachesTheListenersOfItsWindowOnly) {
  std::vector<std::string> log;
  Recorder monitor1("monitor1", &log), app1("app1", &log), monitor2("monitor2", &log), app2("app2", &log);
  input_->ListenMonitor(&monitor1);
  input_->ListenApplication(&app1);
  input_->ListenMonitor(&monitor2);
  input_->ListenApplication(&app2);
  // A window of this client, as the message box is.
  xcb_connection_t* c = conn_->xcb();
  xcb_window_t own = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, conn_->root(), 100, 100, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, own);
  Settle();

  struct Case {
    const char* where;
    int x, y;
    std::vector<std::string> heard;
  };
  const Case cases[] = {{"over another program's window", 50, 60, {"monitor1", "monitor2"}},
                        {"over our own window", 150, 120, {"app1", "app2"}},
                        {"back outside", 350, 250, {"monitor1", "monitor2"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    log.clear();
    client_->MoveTo(k.x, k.y);
    Settle();
    client_->Button(1, true);
    Settle();
    client_->Button(1, false);
    Settle();
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), k.heard.begin(), k.heard.end());
    EXPECT_EQ(log, expected);
  }
  // The clicks came with their kinds, whoever heard them.
  EXPECT_EQ(app1.Kinds(), (std::vector{MouseEventKind::Moved, MouseEventKind::Down, MouseEventKind::Up}));
}

TEST_F(X11InputTest, StopListeningHoldsAtOnceEvenDuringADispatch) {
  Recorder first, second, other, latecomer;
  input_->ListenMonitor(&first);
  input_->ListenMonitor(&second);
  input_->ListenMonitor(&other);
  first.then = [&] {
    // Drops a sink still waiting for this report, and itself.
    input_->StopListening(&second);
    input_->StopListening(&first);
    input_->ListenMonitor(&latecomer);
  };
  Settle();
  client_->MoveTo(10, 10);
  Settle();
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_EQ(second.events.size(), 0u);
  EXPECT_EQ(other.events.size(), 1u);
  EXPECT_EQ(latecomer.events.size(), 0u);

  client_->MoveTo(20, 20);
  Settle();
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_EQ(other.events.size(), 2u);
  EXPECT_EQ(latecomer.events.size(), 1u);

  input_->StopListening(&other);
  input_->StopListening(&latecomer);
  client_->MoveTo(30, 30);
  Settle();
  EXPECT_EQ(other.events.size(), 2u);
  EXPECT_EQ(latecomer.events.size(), 1u);
}

TEST_F(X11InputTest, WithNobodyListeningMovesCostNoQueries) {
  Recorder sink;
  input_->ListenApplication(&sink);
  input_->StopListening(&sink);
  Settle();
  client_->MoveTo(70, 80);
  client_->MoveTo(90, 100);
  Settle();
  EXPECT_EQ(Queries(), 0u);
}

TEST_F(X11InputTest, MousePositionIsThePointerNowWithOneQueryPerLoopIteration) {
  client_->Warp(321, 654);
  client_->Sync();
  EXPECT_EQ(input_->MouseX(), 321);
  EXPECT_EQ(input_->MouseY(), 654);
  EXPECT_EQ(Queries(), 1u);

  // A warp raises no event: only a new loop iteration may show it.
  client_->Warp(11, 22);
  client_->Sync();
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(input_->MouseX(), 11);
  EXPECT_EQ(input_->MouseY(), 22);
}

// ---- Hot keys

class HotKeyTest : public X11InputTest {
 protected:
  void SetUp() override {
    X11InputTest::SetUp();
    if (HasFatalFailure()) return;
    input_->ListenApplication(&app_);
    input_->ListenMonitor(&monitor_);
  }
  std::unique_ptr<platform::HotKeyRegistration> Register(int macKeyCode, int carbonModifiers, int id) {
    int error = 12345;
    auto reg = input_->RegisterHotKey(macKeyCode, carbonModifiers, kSignature, id, &error);
    EXPECT_TRUE(reg) << "key " << macKeyCode << " error " << error;
    EXPECT_EQ(error, 0);
    return reg;
  }
  // A raw press carries no modifiers: the ones held when the loop comes round
  // count, so the keys stay down across it, as a hand holds them.
  void Hold(const std::string& keys, std::chrono::milliseconds longer = {}) {
    ASSERT_NO_FATAL_FAILURE(Xdotool({"keydown", keys}));
    Settle();
    std::this_thread::sleep_for(longer);
    ASSERT_NO_FATAL_FAILURE(Xdotool({"keyup", keys}));
    Settle();
  }
  Recorder app_, monitor_;
};

TEST_F(HotKeyTest, FiresOnceOnApplicationSinksOnly) {
  auto reg = Register(111, kCommand, 7);
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, std::vector{7});
  EXPECT_TRUE(monitor_.hotKeys.empty());
  EXPECT_TRUE(app_.events.empty());
}

struct LockCase {
  const char* name;
  std::vector<std::string> keys;
  uint16_t state;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class HotKeyLockTest : public HotKeyTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(HotKeyLockTest, FiresWhateverTheLockKeysSay) {
  auto reg = Register(111, kCommand, 1);
  for (const auto& key : GetParam().keys) {
    ASSERT_NO_FATAL_FAILURE(Xdotool({"key", key})) << key;
  }
  ASSERT_EQ(client_->ModifierState() & (kLock | kMod2), GetParam().state);
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, std::vector{1});
}

INSTANTIATE_TEST_SUITE_P(Locks, HotKeyLockTest,
                         ::testing::Values(LockCase{"None", {}, 0}, LockCase{"NumLock", {"Num_Lock"}, kMod2},
                                           LockCase{"CapsLock", {"Caps_Lock"}, kLock},
                                           LockCase{"Both", {"Num_Lock", "Caps_Lock"}, uint16_t(kLock | kMod2)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotKeyTest, OtherModifiersOrKeysDoNotFire) {
  auto reg = Register(111, kCommand, 1);
  for (const char* combo : {"F12", "shift+super+F12", "ctrl+super+F12", "alt+F12", "super+F11"}) {
    SCOPED_TRACE(combo);
    ASSERT_NO_FATAL_FAILURE(Press(combo));
    EXPECT_TRUE(app_.hotKeys.empty());
  }
}

TEST_F(HotKeyTest, CarbonModifiersMapToShiftControlAltSuper) {
  struct Case {
    int carbon;
    const char* combo;
  };
  // 0x1 and 0x80 are Carbon bits with no X counterpart: ignored.
  const Case cases[] = {{kShift, "shift+F5"},
                        {kControl, "ctrl+F5"},
                        {kOption, "alt+F5"},
                        {kCommand, "super+F5"},
                        {kControl | kCommand | 0x1 | 0x80, "ctrl+super+F5"}};
  std::vector<std::unique_ptr<platform::HotKeyRegistration>> regs;
  for (int i = 0; i < 5; ++i) regs.push_back(Register(96, cases[i].carbon, i));
  std::vector<int> expected;
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(Press(cases[i].combo));
    expected.push_back(i);
  }
  EXPECT_EQ(app_.hotKeys, expected);
}

TEST_F(HotKeyTest, MacKeyCodesMapToFunctionKeysAndA) {
  struct Case {
    int mac;
    const char* key;
  };
  const Case cases[] = {{122, "F1"}, {120, "F2"}, {99, "F3"},   {118, "F4"},  {96, "F5"},
                        {97, "F6"},  {98, "F7"},  {100, "F8"},  {101, "F9"},  {109, "F10"},
                        {103, "F11"}, {111, "F12"}, {0, "a"}};
  std::vector<std::unique_ptr<platform::HotKeyRegistration>> regs;
  std::vector<int> expected;
  for (int i = 0; i < int(std::size(cases)); ++i) {
    regs.push_back(Register(cases[i].mac, kCommand, i));
    ASSERT_NO_FATAL_FAILURE(Xdotool({"key", std::string("super+") + cases[i].key}));
    expected.push_back(i);
  }
  Settle();
  EXPECT_EQ(app_.hotKeys, expected);
}

TEST_F(HotKeyTest, KeysMissingFromTheKeymapFail) {
  ASSERT_EQ(client_->Keycode(XK_F13), 0) << "Xvfb's keymap has F13 now; pick another absent key";
  for (int mac : {105 /* F13 */, 999, -1}) {
    SCOPED_TRACE(mac);
    int error = 0;
    EXPECT_FALSE(input_->RegisterHotKey(mac, kCommand, kSignature, 1, &error));
    EXPECT_NE(error, 0);
  }
}

TEST_F(HotKeyTest, FollowsKeyboardMapChanges) {
  // Free keycodes in Xvfb's default map.
  constexpr xcb_keycode_t kSpareA = 197, kSpareB = 202;
  client_->MapKey(kSpareA, XK_F13);
  Settle();
  auto f13 = Register(105, kCommand, 13);
  auto f12 = Register(111, kCommand, 12);
  xcb_keycode_t oldF12 = client_->Keycode(XK_F12);
  client_->MapKey(oldF12, XCB_NO_SYMBOL);
  client_->MapKey(kSpareB, XK_F12);
  Settle();
  ASSERT_NO_FATAL_FAILURE(Press("super+F13"));
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, (std::vector{13, 12}));
  // The old keycode is no longer ours.
  EXPECT_EQ(client_->GrabKey(oldF12, kMod4), 0);
}

TEST_F(HotKeyTest, HoldingTheKeyDownFiresOnce) {
  auto reg = Register(111, kCommand, 1);
  // The server repeats a held key as a release and a press with one time
  // stamp. Its default delay (660 ms) is one that a busy machine stretches past
  // any wait, so the repeat here starts after 50 ms and comes 25 times a second:
  // a second of holding brings a score of them.
  testsupport::RunCommand({"xset", "r", "rate", "50", "25"}, {{"DISPLAY", xvfb_.display()}});
  ASSERT_NO_FATAL_FAILURE(Xdotool({"keydown", "super+F12"}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_NO_FATAL_FAILURE(Xdotool({"keyup", "F12"}));
  ASSERT_NO_FATAL_FAILURE(Xdotool({"keyup", "super"}));
  Settle();
  EXPECT_EQ(app_.hotKeys, std::vector{1});
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, (std::vector{1, 1}));
}

// Each press fires once whether the grab and the raw press both see it or,
// where another client holds the keyboard (as mutter holds the key that
// follows Super before it replays it past our grab), the raw press alone.
struct PathCase {
  const char* name;
  bool keyboardHeldElsewhere;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class HotKeyPathTest : public HotKeyTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(HotKeyPathTest, FiresOncePerPressOfTheCombinationOnly) {
  auto reg = Register(111, kCommand, 1);
  if (GetParam().keyboardHeldElsewhere) {
    ASSERT_TRUE(client_->GrabKeyboard());
  }
  // Auto-repeat starts soon and comes fast (see HoldingTheKeyDownFiresOnce).
  testsupport::RunCommand({"xset", "r", "rate", "50", "25"}, {{"DISPLAY", xvfb_.display()}});
  struct Case {
    const char* name;
    const char* lock;  // pressed once first, and left on
    const char* keys;
    bool fires;
    std::chrono::milliseconds held{0};
  };
  using namespace std::chrono_literals;
  const Case cases[] = {
      {"the combination", nullptr, "super+F12", true},
      {"held through auto-repeat", nullptr, "super+F12", true, 500ms},
      {"another function key", nullptr, "super+F11", false},
      {"another modifier with it", nullptr, "shift+super+F12", false},
      {"the key alone", nullptr, "F12", false},
      {"Num Lock on", "Num_Lock", "super+F12", true},
      {"Caps Lock on too", "Caps_Lock", "super+F12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.hotKeys.clear();
    if (c.lock) {
      ASSERT_NO_FATAL_FAILURE(Xdotool({"key", c.lock}));
    }
    ASSERT_NO_FATAL_FAILURE(Hold(c.keys, c.held));
    EXPECT_EQ(app_.hotKeys, c.fires ? std::vector{1} : std::vector<int>{});
  }
  EXPECT_EQ(client_->ModifierState() & (kLock | kMod2), kLock | kMod2);
}

INSTANTIATE_TEST_SUITE_P(Paths, HotKeyPathTest,
                         ::testing::Values(PathCase{"GrabAndRaw", false}, PathCase{"RawOnly", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pointer and the hot keys share this client's one XInput selection on
// the root: neither takes the other's events with it when it goes.
TEST_F(HotKeyTest, ThePointerAndTheHotKeysKeepEachOthersRawEvents) {
  Register(111, kCommand, 1).reset();
  Settle();
  client_->MoveTo(10, 20);
  Settle();
  EXPECT_EQ(monitor_.events.size(), 1u);

  auto reg = Register(111, kCommand, 1);
  input_->StopListening(&app_);
  input_->StopListening(&monitor_);
  input_->ListenApplication(&app_);
  ASSERT_TRUE(client_->GrabKeyboard());
  ASSERT_NO_FATAL_FAILURE(Hold("super+F12"));
  EXPECT_EQ(app_.hotKeys, std::vector{1});
}

TEST_F(HotKeyTest, DestroyingTheRegistrationReleasesEveryLockVariant) {
  auto reg = Register(111, kCommand, 1);
  const xcb_keycode_t f12 = client_->Keycode(XK_F12);
  const uint16_t variants[] = {kMod4, kMod4 | kLock, kMod4 | kMod2, kMod4 | kLock | kMod2};
  for (uint16_t mods : variants) EXPECT_EQ(client_->GrabKey(f12, mods), kBadAccess) << "modifiers " << mods;
  reg.reset();
  // The server takes the two connections' requests in no set order: the
  // ungrabs must have arrived before the other client asks.
  Settle();
  for (uint16_t mods : variants) EXPECT_EQ(client_->GrabKey(f12, mods), 0) << "modifiers " << mods;
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_TRUE(app_.hotKeys.empty());
}

TEST_F(HotKeyTest, ACombinationHeldElsewhereFailsAndLeavesNothingBehind) {
  const xcb_keycode_t f12 = client_->Keycode(XK_F12);
  ASSERT_EQ(client_->GrabKey(f12, kMod4 | kLock), 0);
  int error = 0;
  EXPECT_FALSE(input_->RegisterHotKey(111, kCommand, kSignature, 1, &error));
  EXPECT_NE(error, 0);

  // The variants that were granted before the refusal were given back.
  Client third(xvfb_.display());
  for (uint16_t mods : {kMod4, uint16_t(kMod4 | kMod2), uint16_t(kMod4 | kLock | kMod2)}) {
    EXPECT_EQ(third.GrabKey(f12, mods), 0) << "modifiers " << mods;
    third.UngrabKey(f12, mods);
  }
  client_->UngrabKey(f12, kMod4 | kLock);
  auto reg = Register(111, kCommand, 1);
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, std::vector{1});
}

TEST_F(HotKeyTest, OneCombinationIsRegisteredOnceInAProcess) {
  auto reg = Register(111, kCommand, 1);
  int error = 0;
  EXPECT_FALSE(input_->RegisterHotKey(111, kCommand, kSignature, 2, &error));
  EXPECT_NE(error, 0);
  ASSERT_NO_FATAL_FAILURE(Press("super+F12"));
  EXPECT_EQ(app_.hotKeys, std::vector{1});
}

TEST_F(HotKeyTest, ARegistrationMayOutliveTheService) {
  auto reg = Register(111, kCommand, 1);
  input_.reset();
  conn_.reset();
  reg.reset();
  client_->Sync();
  EXPECT_EQ(client_->GrabKey(client_->Keycode(XK_F12), kMod4), 0);
}

}  // namespace
