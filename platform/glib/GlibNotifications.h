// Distributed notifications as D-Bus signals on the session bus. Every
// notification is one broadcast signal
//   path      /com/kestrovane/DistributedNotificationCenter
//   interface com.kestrovane.DistributedNotificationCenter
//   member    Notification
//   body      (s name, s object, a{sv} userInfo)
// Integers travel as i (x beyond the 32-bit range), reals as d, strings as s,
// booleans as b, dictionaries as a{sv}, arrays as av, data as ay, dates as d
// (seconds since 1970-01-01 UTC), UIDs as t. Received, ay is data, every other
// integer type an integer (t too, so a UID comes back as an integer), and types
// without a property-list equivalent are left out.
//
// A user info entry that the bus would refuse is left out, with one line on
// stderr per message, rather than losing the connection over it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/notifications/NotificationCenter.h"

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

class GlibNotificationService : public NotificationService {
 public:
  // An empty address means the session bus; otherwise a private connection to
  // the bus at that address. Null (and *error set) when it cannot connect.
  static std::shared_ptr<GlibNotificationService> Connect(std::string* error, const std::string& address = "");

  // dbus-daemon drops a sender whose message holds a value inside more than 64
  // containers (arrays, dict entries and variants all count); entries deeper
  // than this are left out, which keeps a few levels in hand.
  static constexpr int kMaxNesting = 56;
  // dbus-daemon refuses messages over 32 MiB unless configured otherwise (a
  // session bus takes 128 MiB but no array, the user info included, over
  // 64 MiB); the largest entries are left out until the message fits this.
  static constexpr size_t kMessageBudget = 8 << 20;

  explicit GlibNotificationService(GDBusConnection* connection);  // takes the reference
  ~GlibNotificationService() override;
  GlibNotificationService(const GlibNotificationService&) = delete;
  GlibNotificationService& operator=(const GlibNotificationService&) = delete;

  // Requests a well-known name without queueing; true when this connection owns
  // it (kept until the connection closes).
  bool OwnName(const std::string& name);

  // Called once when the bus goes away (instead of GLib's SIGTERM to ourselves,
  // which would end the program as if asked to and with status 0).
  void SetLostHandler(std::function<void()> handler) { onLost_ = std::move(handler); }

  int Add(const std::string& name, const std::string& object, int suspensionBehavior,
          NotificationCallback callback) override;
  void Remove(int registration) override;
  void Post(const std::string& name, const std::string& object, const Dictionary& userInfo,
            bool deliverImmediately) override;

  struct Registration;  // public only for the signal trampoline in the .cpp

 private:
  static void OnClosed(GDBusConnection*, int remotePeerVanished, void* error, void* self);

  GDBusConnection* connection_;
  unsigned long closedHandler_ = 0;
  std::function<void()> onLost_;
  std::map<int, std::shared_ptr<Registration>> registrations_;
  int nextId_ = 1;
};

}  // namespace platform
