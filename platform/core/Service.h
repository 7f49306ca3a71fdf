// One installed backend per platform service. The executables install the
// real backends at start; unit tests install fakes.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace platform {

template <class T>
class Service {
 public:
  static T& Get() {
    if (!Slot()) throw std::logic_error(std::string("platform: no backend installed for ") + typeid(T).name());
    return *Slot();
  }
  static bool Installed() { return Slot() != nullptr; }
  static void Install(std::shared_ptr<T> backend) { Slot() = std::move(backend); }

 private:
  static std::shared_ptr<T>& Slot() {
    static std::shared_ptr<T> slot;
    return slot;
  }
};

}  // namespace platform
