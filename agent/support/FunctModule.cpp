#include "agent/support/FunctModule.h"

#include "platform/desktop/Desktop.h"

namespace FunctModule {

// Silent by design: without a bundle or a book the agent simply has no help.
void RegisterCarbonHelp() {
  auto bundle = platform::CFBundleGetMainBundle();
  if (!bundle) return;
  auto url = platform::CFBundleCopyBundleURL(*bundle);
  if (!url) return;
  platform::FSRef ref;
  if (platform::CFURLGetFSRef(*url, &ref)) platform::AHRegisterHelpBook(ref);
}

}  // namespace FunctModule
