/*
 * A DelayedCall runs its function once on the GLib default main context after a delay, holding a
 * timeout source only while it waits. StoreTries retries failed stores through one with doubling
 * delays, remembering per subject the cause last said.
 */
#include "platform/plist/DelayedCall.h"

#include <glib.h>

#include <cstdio>

namespace platform::plistfiles {

void DelayedCall::Start(unsigned delayMs) {
  // A call already waiting is dropped first, so at most one source is held.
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

void StoreTries::Say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", who_.c_str(), line.c_str()); }

void StoreTries::Report(const std::string& subject, const StoreOutcome& outcome, bool retrying) {
  switch (outcome.result) {
    case StoreResult::Nothing: return;
    case StoreResult::Failed:
    case StoreResult::Refused: {
      auto it = failing_.find(subject);
      const bool first = it == failing_.end();
      // A subject failing again with the same cause stays quiet on a retry, and always for the
      // agent; a window's change that fails as before is said again.
      if (!first && it->second == outcome.error && (retrying || voice_ == Voice::Agent)) return;
      const bool tryingAgain = first && voice_ == Voice::Agent && outcome.result == StoreResult::Failed;
      Say(outcome.error + (tryingAgain ? "; trying again from time to time" : ""));
      failing_[subject] = outcome.error;
      return;
    }
    case StoreResult::Stored:
    case StoreResult::GaveWay:
      // A subject that was not failing says nothing when it is stored.
      if (!failing_.erase(subject)) return;
      if (outcome.result == StoreResult::GaveWay)
        Say("a newer save of " + subject + " came first; what was not stored gives way to it");
      else if (voice_ == Voice::Agent)
        Say("stored " + subject + " again");
      else if (failing_.empty())
        Say("everything is stored again");
      return;
  }
}

void StoreTries::Schedule(bool retryable) {
  if (!retryable) {
    retry_.Cancel();
    backoff_.Reset();
  } else if (!retry_.Pending()) {
    // A try already waiting keeps its time; successive tries wait 2, 4, 8, 16 and then 32 seconds
    // each.
    retry_.Start(backoff_.Next());
  }
}

void StoreTries::SayLeft(const std::string& subject, const std::string& cause) {
  Say("left " + subject + " unstored at exit: " + cause);
  failing_.erase(subject);
}

}  // namespace platform::plistfiles
