// NSPreferencePane: the principal class of a pane bundle. The host creates it,
// gives it its bundle, loads its interface file and then calls mainViewDidLoad.
#pragma once

#include <memory>

#include "platform/kit/Bundle.h"
#include "platform/kit/Controls.h"

namespace platform {

class NSPreferencePane : public NSObject {
 public:
  virtual void initWithBundle(std::shared_ptr<NSBundle> bundle) { bundle_ = std::move(bundle); }
  virtual void mainViewDidLoad() {}
  const std::shared_ptr<NSBundle>& bundle() const { return bundle_; }

 private:
  std::shared_ptr<NSBundle> bundle_;
};

}  // namespace platform
