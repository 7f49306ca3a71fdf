#include "platform/glib/GlibNotifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace platform {

namespace {

constexpr const char* kPath = "/com/kestrovane/DistributedNotificationCenter";
constexpr const char* kInterface = "com.kestrovane.DistributedNotificationCenter";
constexpr const char* kMember = "Notification";

// GVariant strings must be UTF-8; text from outside may not be.
GVariant* NewString(const std::string& s) {
  if (g_utf8_validate(s.c_str(), -1, nullptr)) return g_variant_new_string(s.c_str());
  gchar* valid = g_utf8_make_valid(s.c_str(), -1);
  GVariant* v = g_variant_new_string(valid);
  g_free(valid);
  return v;
}

// Seconds from 1970-01-01 to 2001-01-01, where property-list dates count from.
constexpr double kUnixSecondsAt2001 = 978307200.0;

GVariant* ToVariant(const Value& value);

GVariant* DictionaryToVariant(const Dictionary& dict) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, v] : dict) {
    GVariant* item = ToVariant(v);
    if (item) g_variant_builder_add(&b, "{@sv}", NewString(key), item);
  }
  return g_variant_builder_end(&b);
}

// Null for None, which has no wire form; such entries are left out.
GVariant* ToVariant(const Value& value) {
  switch (value.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Boolean: return g_variant_new_boolean(value.AsBoolean());
    case Value::Type::Integer: {
      int64_t i = value.AsInteger();
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
        return g_variant_new_int32(static_cast<int32_t>(i));
      return g_variant_new_int64(i);
    }
    case Value::Type::Real: return g_variant_new_double(value.AsReal());
    case Value::Type::String: return NewString(value.AsString());
    case Value::Type::Dictionary: return DictionaryToVariant(value.AsDictionary());
    case Value::Type::Array: {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
      for (const auto& v : value.AsArray()) {
        GVariant* item = ToVariant(v);
        if (item) g_variant_builder_add(&b, "v", item);
      }
      return g_variant_builder_end(&b);
    }
    // A peer without property lists still reads a date as a plain time stamp.
    case Value::Type::Date: {
      Value::Date date = value.AsDate();
      return g_variant_new_double(static_cast<double>(date.seconds) + kUnixSecondsAt2001 +
                                  date.microseconds / 1e6);
    }
    case Value::Type::Data: {
      const std::string& bytes = value.AsData();
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    }
    case Value::Type::Uid: return g_variant_new_uint64(value.AsUid());
  }
  return nullptr;
}

// dbus-daemon drops the connection of a sender whose message breaks its
// limits, and with it every later message, so the user info is cut to what the
// bus accepts before anything goes out.

// The user info's values sit in three containers already: a{sv}, {sv} and v.
constexpr int kUserInfoNesting = 3;
// The path, interface, member, signature and sender header fields, with their
// codes and padding, come to well under this.
constexpr size_t kHeaderAllowance = 1024;

// Containers (arrays, dict entries, variants) that a value puts around the
// deepest value inside it; an empty container counts as if it held one.
// Stops looking once beyond room, so a value of any depth costs little.
int Nesting(const Value& v, int room) {
  auto deepest = [room](int around, const auto& items, auto item) {
    if (items.empty()) return 1;
    int inner = 0;
    for (const auto& entry : items) {
      if (around + inner > room) break;
      inner = std::max(inner, Nesting(item(entry), room - around));
    }
    return around + inner;
  };
  switch (v.type()) {
    case Value::Type::Data: return 1;
    case Value::Type::Array: return deepest(2, v.AsArray(), [](const Value& e) -> const Value& { return e; });
    case Value::Type::Dictionary:
      return deepest(3, v.AsDictionary(), [](const auto& e) -> const Value& { return e.second; });
    default: return 0;
  }
}

// Text as NewString sends it: repairing invalid UTF-8 may triple it.
size_t TextSize(const std::string& s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) ? s.size() : 3 * s.size();
}

size_t EntrySize(const std::string& key, const Value& value);

// At most the bytes a value takes inside its variant on the wire: the
// variant's signature, the worst alignment padding, length words and content.
size_t WireSize(const Value& v) {
  constexpr size_t kSignature = 3, kPadding4 = 3, kPadding8 = 7, kLength = 4;
  switch (v.type()) {
    case Value::Type::None: return 0;
    case Value::Type::Boolean: return kSignature + kPadding4 + 4;
    case Value::Type::Integer: {
      int64_t i = v.AsInteger();
      bool narrow = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
      return narrow ? kSignature + kPadding4 + 4 : kSignature + kPadding8 + 8;
    }
    case Value::Type::Real:
    case Value::Type::Date:
    case Value::Type::Uid: return kSignature + kPadding8 + 8;
    case Value::Type::String: return kSignature + kPadding4 + kLength + TextSize(v.AsString()) + 1;
    case Value::Type::Data: return kSignature + 1 + kPadding4 + kLength + v.AsData().size();
    case Value::Type::Array: {
      size_t size = kSignature + 1 + kPadding4 + kLength;
      for (const auto& item : v.AsArray()) size += WireSize(item);
      return size;
    }
    case Value::Type::Dictionary: {
      size_t size = kSignature + 4 + kPadding4 + kLength + kPadding8;
      for (const auto& [key, item] : v.AsDictionary()) size += EntrySize(key, item);
      return size;
    }
  }
  return 0;
}

size_t EntrySize(const std::string& key, const Value& value) {
  constexpr size_t kPadding8 = 7, kLength = 4;
  return kPadding8 + kLength + TextSize(key) + 1 + WireSize(value);
}

// A key as the report line shows it: short, escaped, on one line.
std::string Shown(const std::string& key) {
  constexpr size_t kShownBytes = 40;
  gchar* escaped = g_strescape(key.substr(0, kShownBytes).c_str(), nullptr);
  std::string shown = std::string("\"") + escaped + (key.size() > kShownBytes ? "...\"" : "\"");
  g_free(escaped);
  return shown;
}

std::string ShownKeys(const std::vector<std::string>& keys) {
  constexpr size_t kShownKeys = 5;
  std::string text;
  for (size_t i = 0; i < keys.size() && i < kShownKeys; ++i) text += (i ? ", " : "") + Shown(keys[i]);
  if (keys.size() > kShownKeys) text += " and " + std::to_string(keys.size() - kShownKeys) + " more";
  return text;
}

// The user info as the bus will take it, or null when not even the name and
// object fit. What is left out is one line on stderr.
GVariant* UserInfoThatFits(const std::string& name, const std::string& object, const Dictionary& userInfo) {
  constexpr size_t kBudget = GlibNotificationService::kMessageBudget;
  constexpr int kRoom = GlibNotificationService::kMaxNesting - kUserInfoNesting;
  // Each string of the body: length word, padding, text, terminator; then the
  // array's length word and padding.
  size_t total = kHeaderAllowance + (8 + TextSize(name)) + (8 + TextSize(object)) + 8;
  if (total > kBudget) {
    std::fprintf(stderr, "D-Bus: cannot post %s: the name and object are too large for the bus\n",
                 Shown(name).c_str());
    return nullptr;
  }
  struct Entry {
    const std::string* key;
    const Value* value;
    size_t size;
    bool kept = true;
  };
  std::vector<Entry> entries;
  std::vector<std::string> tooDeep, tooLarge;
  for (const auto& [key, value] : userInfo) {
    if (value.IsNone()) continue;
    if (Nesting(value, kRoom) > kRoom) {
      tooDeep.push_back(key);
      continue;
    }
    entries.push_back({&key, &value, EntrySize(key, value)});
    total += entries.back().size;
  }
  if (total > kBudget) {
    // The largest go first, so that the small settings keys always travel.
    std::vector<Entry*> bySize;
    for (auto& e : entries) bySize.push_back(&e);
    std::stable_sort(bySize.begin(), bySize.end(), [](const Entry* a, const Entry* b) { return a->size > b->size; });
    for (Entry* e : bySize) {
      if (total <= kBudget) break;
      e->kept = false;
      total -= e->size;
      tooLarge.push_back(*e->key);
    }
  }
  if (!tooDeep.empty() || !tooLarge.empty()) {
    std::string line = "Notifications:";
    if (!tooDeep.empty()) line += " left out " + ShownKeys(tooDeep) + " of " + name + ": nested too deep";
    if (!tooDeep.empty() && !tooLarge.empty()) line += ";";
    if (!tooLarge.empty()) line += " left out " + ShownKeys(tooLarge) + " of " + name + ": too large";
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const auto& e : entries) {
    if (!e.kept) continue;
    if (GVariant* item = ToVariant(*e.value)) g_variant_builder_add(&b, "{@sv}", NewString(*e.key), item);
  }
  return g_variant_builder_end(&b);
}

Value FromVariant(GVariant* v) {
  const GVariantType* t = g_variant_get_type(v);
  if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) return Value(bool(g_variant_get_boolean(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTE)) return Value(int64_t(g_variant_get_byte(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_INT16)) return Value(int64_t(g_variant_get_int16(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT16)) return Value(int64_t(g_variant_get_uint16(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32)) return Value(int64_t(g_variant_get_int32(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT32)) return Value(int64_t(g_variant_get_uint32(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_INT64)) return Value(int64_t(g_variant_get_int64(v)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_UINT64)) {
    guint64 u = g_variant_get_uint64(v);
    constexpr guint64 kMax = static_cast<guint64>(std::numeric_limits<int64_t>::max());
    return Value(static_cast<int64_t>(u > kMax ? kMax : u));
  }
  if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) return Value(g_variant_get_double(v));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING) || g_variant_type_equal(t, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_type_equal(t, G_VARIANT_TYPE_SIGNATURE))
    return Value(std::string(g_variant_get_string(v, nullptr)));
  if (g_variant_type_equal(t, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    Value result = FromVariant(inner);
    g_variant_unref(inner);
    return result;
  }
  if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTESTRING)) {
    gsize n = 0;
    const void* bytes = g_variant_get_fixed_array(v, &n, 1);
    return Value(Value::Data{n ? std::string(static_cast<const char*>(bytes), n) : std::string()});
  }
  if (g_variant_type_is_array(t)) {
    const GVariantType* element = g_variant_type_element(t);
    gsize n = g_variant_n_children(v);
    if (g_variant_type_is_dict_entry(element)) {
      if (!g_variant_type_equal(g_variant_type_key(element), G_VARIANT_TYPE_STRING)) return Value();
      Dictionary dict;
      for (gsize i = 0; i < n; ++i) {
        GVariant* entry = g_variant_get_child_value(v, i);
        GVariant* key = g_variant_get_child_value(entry, 0);
        GVariant* item = g_variant_get_child_value(entry, 1);
        Value value = FromVariant(item);
        if (!value.IsNone()) dict[g_variant_get_string(key, nullptr)] = std::move(value);
        g_variant_unref(item);
        g_variant_unref(key);
        g_variant_unref(entry);
      }
      return Value(std::move(dict));
    }
    Array array;
    for (gsize i = 0; i < n; ++i) {
      GVariant* item = g_variant_get_child_value(v, i);
      Value value = FromVariant(item);
      if (!value.IsNone()) array.push_back(std::move(value));
      g_variant_unref(item);
    }
    return Value(std::move(array));
  }
  return Value();  // other types have no property-list equivalent
}

}  // namespace

struct GlibNotificationService::Registration {
  std::string name;
  std::string object;
  NotificationCallback callback;
  guint subscription = 0;
  bool active = true;
};

namespace {

using RegistrationRef = std::shared_ptr<GlibNotificationService::Registration>;

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer data) {
  // A copy, so that the callback may remove its own registration.
  RegistrationRef reg = *static_cast<RegistrationRef*>(data);
  if (!reg->active || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"))) return;
  const gchar* name = nullptr;
  const gchar* object = nullptr;
  GVariant* info = nullptr;
  g_variant_get(parameters, "(&s&s@a{sv})", &name, &object, &info);
  if (reg->name == name && reg->object == object) {
    Value userInfo = FromVariant(info);
    reg->callback(reg->name, reg->object, userInfo.AsDictionary());
  }
  g_variant_unref(info);
}

void DeleteRegistrationRef(gpointer data) { delete static_cast<RegistrationRef*>(data); }

}  // namespace

std::shared_ptr<GlibNotificationService> GlibNotificationService::Connect(std::string* error,
                                                                          const std::string& address) {
  GError* err = nullptr;
  GDBusConnection* connection = nullptr;
  if (address.empty()) {
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
  }
  if (!connection) {
    if (error) {
      *error = address.empty() ? "D-Bus: cannot connect to the session bus: "
                               : "D-Bus: cannot connect to " + address + ": ";
      *error += err ? err->message : "unknown error";
    }
    g_clear_error(&err);
    return nullptr;
  }
  return std::make_shared<GlibNotificationService>(connection);
}

GlibNotificationService::GlibNotificationService(GDBusConnection* connection) : connection_(connection) {
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  closedHandler_ = g_signal_connect(connection_, "closed", G_CALLBACK(OnClosed), this);
}

void GlibNotificationService::OnClosed(GDBusConnection*, int, void*, void* self) {
  auto* service = static_cast<GlibNotificationService*>(self);
  std::fprintf(stderr, "D-Bus: connection to the session bus lost\n");
  if (service->onLost_) service->onLost_();
}

GlibNotificationService::~GlibNotificationService() {
  g_signal_handler_disconnect(connection_, closedHandler_);
  for (auto& [id, reg] : registrations_) {
    reg->active = false;
    g_dbus_connection_signal_unsubscribe(connection_, reg->subscription);
  }
  g_object_unref(connection_);
}

bool GlibNotificationService::OwnName(const std::string& name) {
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) return false;
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &err);
  if (!reply) {
    std::fprintf(stderr, "D-Bus: cannot request the name %s: %s\n", name.c_str(), err->message);
    g_error_free(err);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == kPrimaryOwner || result == kAlreadyOwner;
}

int GlibNotificationService::Add(const std::string& name, const std::string& object, int suspensionBehavior,
                                 NotificationCallback callback) {
  // The bus has no suspended observers, so suspensionBehavior has nothing to change.
  auto reg = std::make_shared<Registration>();
  reg->name = name;
  reg->object = object;
  reg->callback = std::move(callback);
  // GDBus writes arg0 into the match rule unescaped; a name it cannot carry is
  // matched here in OnSignal only.
  bool plainName = name.find('\'') == std::string::npos && g_utf8_validate(name.c_str(), -1, nullptr);
  reg->subscription = g_dbus_connection_signal_subscribe(
      connection_, nullptr, kInterface, kMember, kPath, plainName ? name.c_str() : nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, new RegistrationRef(reg), DeleteRegistrationRef);
  // The match rule goes out without waiting; one round trip to the bus makes
  // sure it is in force when Add returns, so no notification posted after it
  // is missed.
  GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  int id = nextId_++;
  registrations_[id] = std::move(reg);
  return id;
}

void GlibNotificationService::Remove(int registration) {
  auto it = registrations_.find(registration);
  if (it == registrations_.end()) return;
  // Not erased under a running callback: OnSignal holds its own reference.
  it->second->active = false;
  g_dbus_connection_signal_unsubscribe(connection_, it->second->subscription);
  registrations_.erase(it);
}

void GlibNotificationService::Post(const std::string& name, const std::string& object, const Dictionary& userInfo,
                                   bool deliverImmediately) {
  // Every observer is always listening on the bus, so deliverImmediately has
  // nothing to override.
  GVariant* info = UserInfoThatFits(name, object, userInfo);
  if (!info) return;
  GVariant* body = g_variant_new("(@s@s@a{sv})", NewString(name), NewString(object), info);
  GError* err = nullptr;
  if (!g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, kMember, body, &err)) {
    std::fprintf(stderr, "D-Bus: cannot post %s: %s\n", name.c_str(), err->message);
    g_error_free(err);
    return;
  }
  // A poster that exits right away must not take the signal with it.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

}  // namespace platform
