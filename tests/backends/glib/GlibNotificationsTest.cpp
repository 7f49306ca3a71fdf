/*
 * Tests the D-Bus notification service. Two GlibNotificationService connections, a and b, share a
 * private session bus and post and observe named notifications. Raw GDBus connections check the
 * shared Notification signal on the wire and send bodies the service did not build. Delivery is
 * asynchronous, so every check pumps the default main context with PumpUntil, which gives up after
 * 10 s. Other tests cover how each Value kind is encoded as a{sv} user info, which entries are
 * left out for being nested too deep or too large, the stderr line that reports them, removal
 * inside callbacks, bus name ownership, connect errors and posters that exit at once.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/glib/GlibNotifications.h"
#include "shared/Identifiers.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::GlibNotificationService;
using platform::Value;

// The object path and interface of the shared Notification signal, which raw connections subscribe
// to and emit on.
constexpr const char* kPath = "/com/kestrovane/DistributedNotificationCenter";
constexpr const char* kInterface = "com.kestrovane.DistributedNotificationCenter";

// One delivery as an observer saw it: notification name, object and user info.
struct Received {
  std::string name, object;
  Dictionary info;
};

// Iterates the default main context until cond holds or 10 s have passed.
bool PumpUntil(const std::function<bool()>& cond) {
  // Set by the timeout below, which also wakes the blocking iteration when nothing else arrives.
  bool expired = false;
  auto expire = [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  };
  guint timeout = g_timeout_add_seconds(10, expire, &expired);
  while (!cond() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A fired timeout already removed itself by returning G_SOURCE_REMOVE, so only a pending one is
  // removed.
  if (!expired) g_source_remove(timeout);
  // Checked once more, so a condition met on the last iteration still counts even if the time ran
  // out with it.
  return cond();
}

class GlibNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private bus must be up before anything connects.
    ASSERT_TRUE(bus.ok()) << bus.error();
    a = Connect();
    b = Connect();
    ASSERT_TRUE(a && b);
  }

  std::shared_ptr<GlibNotificationService> Connect() {
    std::string error;
    // On failure Connect returns null and fills error.
    auto service = GlibNotificationService::Connect(&error, bus.address());
    EXPECT_TRUE(service) << error;
    return service;
  }

  // Records what a registration receives.
  int Observe(GlibNotificationService& service, const std::string& name, const std::string& object,
              std::vector<Received>* log) {
    // Each delivery is copied into log, which must outlive the registration.
    return service.Add(name, object, 4, [log](const std::string& n, const std::string& o, const Dictionary& info) {
      log->push_back({n, o, info});
    });
  }

  // A raw connection to the same bus, for what other programs see and send.
  GDBusConnection* RawConnection() {
    GError* err = nullptr;
    // Client authentication plus the bus handshake, so the raw connection can subscribe and emit
    // like any other program; the caller owns the reference.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    EXPECT_TRUE(c) << (err ? err->message : "");
    g_clear_error(&err);
    return c;
  }

  // A private bus per test; a and b are two separate connections to it.
  testsupport::SessionBus bus;
  std::shared_ptr<GlibNotificationService> a, b;
};

TEST_F(GlibNotificationsTest, PostReachesObserversInOtherConnectionsAndItsOwn) {
  std::vector<Received> inA, inB;
  Observe(*a, "com.example.Ping", "obj", &inA);
  Observe(*b, "com.example.Ping", "obj", &inB);
  Dictionary info{{"k", 1}};
  // Posted by b; both a's observer and b's own must get it.
  b->Post("com.example.Ping", "obj", info, true);
  ASSERT_TRUE(PumpUntil([&] { return inA.size() == 1 && inB.size() == 1; }));
  EXPECT_EQ(inA[0].name, "com.example.Ping");
  EXPECT_EQ(inA[0].object, "obj");
  EXPECT_EQ(inA[0].info, info);
  EXPECT_EQ(inB[0].info, info);
}

TEST_F(GlibNotificationsTest, ObserverGetsOnlyItsNameAndObject) {
  std::vector<Received> got;
  Observe(*a, "com.example.N", "o1", &got);
  // One sender's signals arrive in order, so once the last one is in, any
  // wrongly delivered earlier one would be too.
  b->Post("com.example.N", "o2", {}, false);
  // Each of these misses by name or object: another object, another name, an empty object, and the
  // object with one extra character.
  b->Post("com.example.M", "o1", {}, false);
  b->Post("com.example.N", "", {}, false);
  b->Post("com.example.N", "o1x", {}, false);
  b->Post("com.example.N", "o1", {{"last", true}}, false);
  // Waits for the post marked last; if any earlier one had matched, got would hold more than one
  // entry.
  ASSERT_TRUE(PumpUntil([&] { return !got.empty() && got.back().info.count("last"); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "com.example.N");
  EXPECT_EQ(got[0].object, "o1");
}

TEST_F(GlibNotificationsTest, UserInfoOfEveryTypeRoundTrips) {
  Dictionary inner{{"real", 2.5},
                   {"list", Array{Value(1), Value("two"), Value(Dictionary{{"x", -3.25}}), Value(Array{})}},
                   {"empty", Dictionary{}}};
  // int32 max still fits in int32; 1 << 40 and long long min need int64; the text mixes non-ASCII
  // and markup characters.
  Dictionary info{{"yes", true},
                  {"no", false},
                  {"int", 42},
                  {"negative", -7},
                  {"int32max", std::numeric_limits<int32_t>::max()},
                  {"big", static_cast<long long>(1) << 40},
                  {"bigNegative", std::numeric_limits<long long>::min()},
                  {"real", 0.1},
                  {"text", "héllo <&> \"quoted\""},
                  {"emptyText", ""},
                  {"nested", inner}};
  std::vector<Received> got;
  Observe(*a, "com.example.Info", "", &got);
  b->Post("com.example.Info", "", info, false);
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  // All kinds, including the nested ones, come back equal.
  EXPECT_EQ(got[0].info, info);
}

TEST_F(GlibNotificationsTest, WireFormatIsTheSharedSignal) {
  GDBusConnection* raw = RawConnection();
  ASSERT_TRUE(raw);
  std::vector<GVariant*> bodies;
  // Any sender's Notification signals on the shared path; each body is kept with its own
  // reference.
  guint sub = g_dbus_connection_signal_subscribe(
      raw, nullptr, kInterface, "Notification", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer p) {
        static_cast<std::vector<GVariant*>*>(p)->push_back(g_variant_ref(params));
      },
      &bodies, nullptr);
  // The subscription's match rule is in force once a round trip has passed.
  g_variant_unref(g_dbus_connection_call_sync(raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // Both are posted by a and seen by the raw connection.
  a->Post("com.example.Wire", "obj", {}, false);
  a->Post("com.example.Wire", "obj",
          {{"i", 7}, {"x", static_cast<long long>(1) << 33}, {"d", 1.5}, {"s", "t"}, {"b", true},
           {"a", Array{Value(1), Value("u")}}, {"dict", Dictionary{{"k", -1}}}},
          false);
  ASSERT_TRUE(PumpUntil([&] { return bodies.size() == 2; }));
  // GVariant equality is exact about types: int32 here is not int64 or double.
  const char* expected[] = {
      "('com.example.Wire', 'obj', @a{sv} {})",
      "('com.example.Wire', 'obj', {'a': <[<int32 1>, <'u'>]>, 'b': <true>, 'd': <1.5>,"
      " 'dict': <{'k': <int32 -1>}>, 'i': <int32 7>, 's': <'t'>, 'x': <int64 8589934592>})"};
  for (int i = 0; i < 2; ++i) {
    // ref_sink takes over the floating reference from g_variant_new_parsed, so the unref below
    // frees it.
    GVariant* want = g_variant_ref_sink(g_variant_new_parsed(expected[i]));
    gchar* got = g_variant_print(bodies[i], TRUE);
    EXPECT_TRUE(g_variant_equal(bodies[i], want)) << got;
    // Every body has the signature (ssa{sv}), even with an empty user info.
    EXPECT_STREQ(g_variant_get_type_string(bodies[i]), "(ssa{sv})");
    g_free(got);
    g_variant_unref(want);
    // Drops the reference taken in the subscription callback.
    g_variant_unref(bodies[i]);
  }
  g_dbus_connection_signal_unsubscribe(raw, sub);
  g_object_unref(raw);
}

TEST_F(GlibNotificationsTest, ReceivesEveryIntegerWidthAndIgnoresOtherBodies) {
  GDBusConnection* raw = RawConnection();
  ASSERT_TRUE(raw);
  std::vector<Received> got;
  Observe(*a, "com.example.Raw", "o", &got);
  auto emit = [&](GVariant* body) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(raw, nullptr, kPath, kInterface, "Notification", body, nullptr));
  };
  // A body with no user info at all.
  ASSERT_NO_FATAL_FAILURE(emit(g_variant_new("(ss)", "com.example.Raw", "o")));
  // A user info of type a{ss} instead of a{sv}.
  ASSERT_NO_FATAL_FAILURE(emit(g_variant_new("(ssa{ss})", "com.example.Raw", "o", nullptr)));
  // Every integer width GVariant has, plus a variant inside a variant.
  ASSERT_NO_FATAL_FAILURE(emit(g_variant_new_parsed(
      "('com.example.Raw', 'o', {'y': <byte 200>, 'n': <int16 -3>, 'q': <uint16 65000>, 'u': <uint32 4000000000>,"
      " 'x': <int64 -5000000000>, 't': <uint64 6000000000>, 'i': <int32 -1>, 'nested': <<'deep'>>})")));
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  g_dbus_connection_flush_sync(raw, nullptr, nullptr);
  // Together with the info check below: had an earlier body got through, it would be the first
  // delivery and fail that comparison.
  ASSERT_EQ(got.size(), 1u) << "a body of another signature got through";
  // Unsigned values come back as signed integers, 4000000000 and 6000000000 in the wide form, and
  // the doubly wrapped variant as its string.
  Dictionary expected{{"y", 200}, {"n", -3}, {"q", 65000}, {"u", 4000000000LL}, {"x", -5000000000LL},
                      {"t", 6000000000LL}, {"i", -1}, {"nested", "deep"}};
  EXPECT_EQ(got[0].info, expected);
  g_object_unref(raw);
}

TEST_F(GlibNotificationsTest, OwnNameOnlyForTheFirstConnection) {
  EXPECT_TRUE(a->OwnName("com.kestrovane.test.Agent"));
  EXPECT_FALSE(b->OwnName("com.kestrovane.test.Agent"));
  // Asking again while already the owner is still a success.
  EXPECT_TRUE(a->OwnName("com.kestrovane.test.Agent")) << "the owner asking again still owns it";
  // A string that is not a valid bus name is refused.
  EXPECT_FALSE(a->OwnName("not a bus name"));
}

TEST_F(GlibNotificationsTest, RemoveInsideACallbackStopsThatRegistrationAndOthers) {
  int calls = 0;
  int first = 0, second = 0;
  std::vector<Received> done;
  auto removeBoth = [&](const std::string&, const std::string&, const Dictionary&) {
    ++calls;
    // Removes both registrations from inside the first call; the second must not run for this
    // post, or for the next.
    a->Remove(first);
    a->Remove(second);
  };
  first = a->Add("com.example.Once", "", 1, removeBoth);
  second = a->Add("com.example.Once", "", 1, removeBoth);
  Observe(*a, "com.example.Done", "", &done);
  b->Post("com.example.Once", "", {}, false);
  b->Post("com.example.Once", "", {}, false);
  // b's signals arrive in order, so once Done is seen, both Once posts have been handled.
  b->Post("com.example.Done", "", {}, false);
  ASSERT_TRUE(PumpUntil([&] { return !done.empty(); }));
  EXPECT_EQ(calls, 1) << "a removed registration was still called";
  a->Remove(first);  // already gone: nothing happens
}

TEST_F(GlibNotificationsTest, RemovedObserverGetsNothingMore) {
  std::vector<Received> removed, kept;
  int id = Observe(*a, "com.example.R", "", &removed);
  Observe(*a, "com.example.R", "", &kept);
  // Removed before any post, while another registration for the same name stays.
  a->Remove(id);
  b->Post("com.example.R", "", {}, false);
  // kept's delivery shows the post was handled.
  ASSERT_TRUE(PumpUntil([&] { return !kept.empty(); }));
  EXPECT_TRUE(removed.empty());
}

// Every body of the shared signal that a raw connection to the bus sees.
class WireTap {
 public:
  // Takes over raw; the destructor drops its reference.
  explicit WireTap(GDBusConnection* raw) : raw_(raw) {
    // The same subscription as in WireFormatIsTheSharedSignal, with this as user data.
    sub_ = g_dbus_connection_signal_subscribe(
        raw_, nullptr, kInterface, "Notification", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer p) {
          static_cast<WireTap*>(p)->bodies.push_back(g_variant_ref(params));
        },
        this, nullptr);
    // The subscription's match rule is in force once a round trip has passed.
    g_variant_unref(g_dbus_connection_call_sync(raw_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  }
  ~WireTap() {
    g_dbus_connection_signal_unsubscribe(raw_, sub_);
    // Each body was referenced in the callback.
    for (GVariant* body : bodies) g_variant_unref(body);
    g_object_unref(raw_);
  }
  // The user info entry of a body as it went over the wire, null when absent.
  GVariant* Entry(size_t body, const char* key) {
    // Child 2 of the (ssa{sv}) body is the user info.
    GVariant* info = g_variant_get_child_value(bodies.at(body), 2);
    // With no expected type, this returns the value inside the variant, or null when the key is
    // absent; the caller unrefs it.
    GVariant* value = g_variant_lookup_value(info, key, nullptr);
    g_variant_unref(info);
    return value;
  }

  // Bodies in arrival order, each holding a reference.
  std::vector<GVariant*> bodies;

 private:
  GDBusConnection* raw_;
  guint sub_ = 0;
};

struct KindCase {
  const char* name;
  // The value posted under the key "v".
  Value sent;
  const char* wire;  // the entry on the wire in GVariant text; null: left out
  Value received;    // None: left out
};

class GlibNotificationsKindTest : public GlibNotificationsTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(GlibNotificationsKindTest, TravelsAsDecided) {
  const KindCase& c = GetParam();
  GDBusConnection* raw = RawConnection();
  ASSERT_TRUE(raw);
  WireTap tap(raw);
  std::vector<Received> got;
  Observe(*a, "com.example.Kind", "", &got);
  // "next" sits beside v to show that leaving v out does not drop its neighbour.
  b->Post("com.example.Kind", "", {{"v", c.sent}, {"next", 1}}, false);
  // Waits for both the delivery and the raw copy of the same post.
  ASSERT_TRUE(PumpUntil([&] { return !got.empty() && !tap.bodies.empty(); }));

  GVariant* wire = tap.Entry(0, "v");
  if (c.wire) {
    ASSERT_TRUE(wire) << "left out on the wire";
    GVariant* want = g_variant_ref_sink(g_variant_new_parsed(c.wire));
    gchar* text = g_variant_print(wire, TRUE);
    EXPECT_TRUE(g_variant_equal(wire, want)) << text;
    g_free(text);
    g_variant_unref(want);
  } else {
    EXPECT_FALSE(wire);
  }
  // Entry returned a new reference.
  if (wire) g_variant_unref(wire);

  if (c.received.IsNone()) {
    EXPECT_EQ(got[0].info.count("v"), 0u);
  } else {
    ASSERT_EQ(got[0].info.count("v"), 1u);
    EXPECT_EQ(got[0].info.at("v"), c.received);
  }
  // The neighbour arrives whatever happens to v.
  EXPECT_EQ(got[0].info.at("next"), Value(1));
}

// Date fields {0, 0}; the cases below show this reaching the wire as 978307200.0 seconds.
const Value::Date kStartOf2001{0, 0};
// The length argument keeps the leading NUL byte, which a bare char pointer would stop at: three
// bytes, 0x00, 0x01, 0xff.
const Value kBytes = Value(Value::Data{std::string("\x00\x01\xff", 3)});

// Dates go out as doubles of seconds. Date{1, 500000} is 1 s and 500000 µs past kStartOf2001,
// giving 978307201.5, and Date{-978307200 - 86400, 0} lands at -86400. A Uid goes out as uint64
// and comes back as a plain integer; the uint64 maximum comes back as the long long maximum. A
// None entry is left out, and a None item is dropped from its array.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GlibNotificationsKindTest,
    ::testing::Values(
        KindCase{"Boolean", Value(true), "true", Value(true)},
        KindCase{"Integer", Value(-7), "int32 -7", Value(-7)},
        KindCase{"WideInteger", Value(1LL << 40), "int64 1099511627776", Value(1LL << 40)},
        KindCase{"Real", Value(0.25), "0.25", Value(0.25)},
        KindCase{"String", Value("text"), "'text'", Value("text")},
        KindCase{"Dictionary", Value(Dictionary{{"k", 1}}), "{'k': <int32 1>}", Value(Dictionary{{"k", 1}})},
        KindCase{"Array", Value(Array{Value(1), Value("u")}), "[<int32 1>, <'u'>]", Value(Array{Value(1), Value("u")})},
        KindCase{"DateAtTheStartOf2001", Value(kStartOf2001), "978307200.0", Value(978307200.0)},
        KindCase{"DateWithMicroseconds", Value(Value::Date{1, 500000}), "978307201.5", Value(978307201.5)},
        KindCase{"DateBefore1970", Value(Value::Date{-978307200 - 86400, 0}), "-86400.0", Value(-86400.0)},
        KindCase{"Data", kBytes, "[byte 0x00, 0x01, 0xff]", kBytes},
        KindCase{"EmptyData", Value(Value::Data{}), "@ay []", Value(Value::Data{})},
        KindCase{"NewKindsInAnArray", Value(Array{kBytes, Value(kStartOf2001), Value(Value::Uid{3})}),
                 "[<[byte 0x00, 0x01, 0xff]>, <978307200.0>, <uint64 3>]",
                 Value(Array{kBytes, Value(978307200.0), Value(3)})},
        KindCase{"Uid", Value(Value::Uid{7}), "uint64 7", Value(7)},
        KindCase{"UidBeyondInt64", Value(Value::Uid{std::numeric_limits<uint64_t>::max()}),
                 "uint64 18446744073709551615", Value(std::numeric_limits<long long>::max())},
        KindCase{"None", Value(), nullptr, Value()},
        KindCase{"NoneInAnArray", Value(Array{Value(), Value(2)}), "[<int32 2>]", Value(Array{Value(2)})}),
    [](const auto& info) { return std::string(info.param.name); });

// What the settings window sends: the seventeen settings at their defaults.
Dictionary SettingsRecord() {
  // Built from the shared field table: string fields get their default string, all others their
  // default integer.
  Dictionary settings;
  for (const auto& field : tarnello::kSettingsRecord) {
    std::string key(field.key);
    if (field.isString) settings[key] = std::string(field.defaultString);
    else settings[key] = field.defaultInt;
  }
  return settings;
}

Dictionary With(Dictionary dict, const std::string& key, Value value) {
  // dict is a copy, so the caller's dictionary stays unchanged.
  dict[key] = std::move(value);
  return dict;
}

// levels arrays around inner, or around 1.
Value NestedArrays(int levels, Value inner = Value(1)) {
  // Each round wraps the value in a one-item array, so NestedArrays(2) is [[1]].
  for (int i = 0; i < levels; ++i) inner = Value(Array{inner});
  return inner;
}

Value NestedDictionaries(int levels) {
  Value inner(1);
  // Each round adds one dictionary with the key k.
  for (int i = 0; i < levels; ++i) inner = Value(Dictionary{{"k", inner}});
  return inner;
}

// Bytes that cost at least size on the wire.
Value DataOf(size_t size) { return Value(Value::Data{std::string(size, 'x')}); }

// Posts from b and collects what a receives; the poster's stderr and whether it
// lost the bus are kept for the checks.
class GlibNotificationsCutTest : public GlibNotificationsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GlibNotificationsTest::SetUp());
    // Set if b loses its bus connection; every cut test expects it to stay false.
    b->SetLostHandler([this] { lost = true; });
    // a observes and b posts.
    Observe(*a, "com.example.Settings", "", &got);
  }

  // Posts every user info in turn; true when all arrived.
  bool PostAll(const std::vector<Dictionary>& infos) {
    // Captures stderr, where the report of left-out entries goes.
    testing::internal::CaptureStderr();
    for (const auto& info : infos) b->Post("com.example.Settings", "", info, false);
    // Waits for as many deliveries as there were posts.
    bool arrived = PumpUntil([&] { return got.size() == infos.size(); });
    errors = testing::internal::GetCapturedStderr();
    return arrived;
  }

  std::vector<Received> got;
  std::string errors;
  bool lost = false;
};

TEST_F(GlibNotificationsCutTest, ValueNestedTooDeepIsLeftOutAndTheConnectionStays) {
  Dictionary settings = SettingsRecord();
  // Sixty nested arrays are left out as too deep; the post after it shows the connection still
  // works.
  ASSERT_TRUE(PostAll({With(settings, "deep", NestedArrays(60)), {{"later", 1}}})) << errors;
  EXPECT_EQ(got[0].info, settings);
  EXPECT_EQ(got[1].info, (Dictionary{{"later", 1}}));
  // Exactly one line, naming the key and the notification.
  EXPECT_EQ(errors, "Notifications: left out \"deep\" of com.example.Settings: nested too deep\n");
  EXPECT_FALSE(lost);
}

TEST_F(GlibNotificationsCutTest, ValueTooLargeForTheBusIsLeftOutAndTheConnectionStays) {
  // Beyond the largest array the bus takes, the user info being one.
  constexpr size_t kBeyondTheBus = (64 << 20) + 1;
  Dictionary settings = SettingsRecord();
  // 64 << 20 bytes plus one, carried as one byte array.
  ASSERT_TRUE(PostAll({With(settings, "big", DataOf(kBeyondTheBus)), {{"later", 1}}})) << errors;
  EXPECT_EQ(got[0].info, settings);
  EXPECT_EQ(got[1].info, (Dictionary{{"later", 1}}));
  EXPECT_EQ(errors, "Notifications: left out \"big\" of com.example.Settings: too large\n");
  EXPECT_FALSE(lost);
}

TEST_F(GlibNotificationsCutTest, LargestEntriesGoFirstAndOneLineTellsEverything) {
  constexpr size_t kBudget = GlibNotificationService::kMessageBudget;
  // Together over the budget; without the largest, well within it.
  Dictionary info = SettingsRecord();
  // a, b and c are 3/8, 1/2 and 1/4 of the budget, 9/8 together. Leaving out b, the largest,
  // leaves 5/8 plus the settings, so a and c stay.
  info["a"] = DataOf(kBudget * 3 / 8);
  info["b"] = DataOf(kBudget / 2);
  info["c"] = DataOf(kBudget / 4);
  // A key with a newline, which the report escapes as \n.
  info["deep\nkey"] = NestedArrays(60);
  ASSERT_TRUE(PostAll({info})) << errors;
  Dictionary expected = info;
  expected.erase("b");
  expected.erase("deep\nkey");
  EXPECT_EQ(got[0].info, expected);
  // Both reasons on one line joined by "; ", the nesting cut before the size cut.
  EXPECT_EQ(errors,
            "Notifications: left out \"deep\\nkey\" of com.example.Settings: nested too deep;"
            " left out \"b\" of com.example.Settings: too large\n");
}

struct NestingCase {
  const char* name;
  std::function<Value()> make;
  // Whether v arrives whole (true) or is left out whole.
  bool travels;
};

class GlibNotificationsNestingTest : public GlibNotificationsCutTest,
                                     public ::testing::WithParamInterface<NestingCase> {};

// What is left out is left out whole; what travels arrives whole, and the bus
// takes it.
TEST_P(GlibNotificationsNestingTest, TravelsWholeUpToTheLimit) {
  Value value = GetParam().make();
  // shallow and the later post show that only v is affected.
  ASSERT_TRUE(PostAll({{{"v", value}, {"shallow", 1}}, {{"later", 1}}})) << errors;
  if (GetParam().travels) {
    EXPECT_EQ(got[0].info, (Dictionary{{"v", value}, {"shallow", 1}}));
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(got[0].info, (Dictionary{{"shallow", 1}}));
    EXPECT_NE(errors.find("nested too deep"), std::string::npos) << errors;
  }
  EXPECT_FALSE(lost);
}

// A user info value sits in three containers (a{sv}, {sv}, v); each array adds
// two around its items (av, v), each dictionary three (a{sv}, {sv}, v).
constexpr int kRoom = GlibNotificationService::kMaxNesting - 3;

// Exactly containers levels down to leaf, which brings leafLevels of its own:
// arrays, and one dictionary when the count is odd.
Value NestedTo(int containers, Value leaf, int leafLevels) {
  // rest is what remains after the leaf's own levels. An odd rest takes one dictionary of 3 so
  // that the remainder splits into arrays of 2. For example, containers 7 with leafLevels 0 gives
  // one dictionary, leaving 4, then two arrays.
  int rest = containers - leafLevels;
  if (rest % 2) {
    leaf = Value(Dictionary{{"k", leaf}});
    rest -= 3;
  }
  return NestedArrays(rest / 2, leaf);
}

// Each pair sits exactly at kRoom and one level beyond. DeepestDictionaries uses kRoom / 3
// dictionaries of three levels each; the last two cases are refused for depth in a late item or
// sheer depth.
INSTANTIATE_TEST_SUITE_P(
    Depths, GlibNotificationsNestingTest,
    ::testing::Values(
        NestingCase{"AtTheLimit", [] { return NestedTo(kRoom, Value(1), 0); }, true},
        NestingCase{"OneLevelBeyond", [] { return NestedTo(kRoom + 1, Value(1), 0); }, false},
        NestingCase{"EmptyArrayAtTheLimit", [] { return NestedTo(kRoom, Value(Array{}), 1); }, true},
        NestingCase{"EmptyArrayOneLevelBeyond", [] { return NestedTo(kRoom + 1, Value(Array{}), 1); }, false},
        NestingCase{"DataAtTheLimit", [] { return NestedTo(kRoom, Value(Value::Data{"x"}), 1); }, true},
        NestingCase{"DataOneLevelBeyond", [] { return NestedTo(kRoom + 1, Value(Value::Data{"x"}), 1); }, false},
        NestingCase{"DeepestDictionaries", [] { return NestedDictionaries(kRoom / 3); }, true},
        NestingCase{"OneDictionaryMore", [] { return NestedDictionaries(kRoom / 3 + 1); }, false},
        NestingCase{"DeepOnlyInTheLastItem",
                    [] { return Value(Array{Value(1), Value(2), NestedArrays(60)}); }, false},
        NestingCase{"ThousandsDeep", [] { return NestedArrays(5000); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlibNotificationsConnectTest, UnreachableBusGivesAnError) {
  testsupport::TempDir dir;
  std::string error;
  // A socket path in an empty folder, so nothing is listening there.
  auto service = GlibNotificationService::Connect(&error, "unix:path=" + dir.path() + "/no-bus");
  EXPECT_EQ(service, nullptr);
  // rfind from position 0 checks that the error starts with "D-Bus: ".
  EXPECT_EQ(error.rfind("D-Bus: ", 0), 0u) << error;
}

TEST(GlibNotificationsProcessTest, PosterThatExitsAtOnceStillDelivers) {
  testsupport::SessionBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  std::string error;
  auto observer = GlibNotificationService::Connect(&error, bus.address());
  ASSERT_TRUE(observer) << error;
  std::vector<Received> got;
  observer->Add("com.example.Bye", "", 1, [&](const std::string& n, const std::string& o, const Dictionary& i) {
    got.push_back({n, o, i});
  });
  for (int i = 0; i < 5; ++i) {
    // Posts and leaves at once through _exit, without closing anything.
    testsupport::Process poster({NOTIFICATION_POSTER, bus.address(), "com.example.Bye", std::to_string(i)});
    // Each poster must exit with 0 within 10 s before the next one starts.
    ASSERT_EQ(poster.Wait(std::chrono::seconds(10)), 0) << poster.Output();
  }
  // All five must arrive, even though each poster left without closing its connection.
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 5; })) << got.size() << " of 5 arrived";
}

}  // namespace
