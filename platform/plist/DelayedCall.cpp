#include "platform/plist/DelayedCall.h"

#include <glib.h>

namespace platform::plistfiles {

void DelayedCall::Start(unsigned delayMs) {
  Cancel();
  source_ = g_timeout_source_new(delayMs);
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(&DelayedCall::Fire), this, nullptr);
  g_source_attach(source_, nullptr);
}

void DelayedCall::Cancel() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

int DelayedCall::Fire(void* data) {
  auto* self = static_cast<DelayedCall*>(data);
  // Done before the call, which may start the next one.
  g_source_unref(self->source_);
  self->source_ = nullptr;
  self->call_();
  return G_SOURCE_REMOVE;
}

}  // namespace platform::plistfiles
