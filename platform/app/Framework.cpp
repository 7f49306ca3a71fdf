/*
 * Implements the framework's free functions and the thin Application and Timer wrappers, each
 * forwarding to the backend installed for its service. Service::Get throws std::logic_error when
 * no backend is installed, so the event loop and message box services must be installed before any
 * call here, including before a Timer is constructed.
 */
#include "platform/app/Framework.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/app/Application.h"
#include "platform/app/EventLoop.h"
#include "platform/app/Timer.h"
#include "platform/core/Service.h"

namespace platform {

int32_t CInt(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  // Checked after rounding: 2147483646.6 rounds to 2147483647.0 and returns the maximum here
  // instead of reaching the cast.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int32_t RGB(int32_t red, int32_t green, int32_t blue) {
  // For example RGB(300, -5, 16) clamps to 255, 0, 16 and gives 0xFF0010.
  auto c = [](int32_t v) { return std::clamp<int32_t>(v, 0, 255); };
  return (c(red) << 16) | (c(green) << 8) | c(blue);
}

double Microseconds() { return Service<EventLoopService>::Get().Microseconds(); }

void MsgBox(const std::string& text) { Service<MessageBoxService>::Get().Show(text); }

void System::DebugLog(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::shared_ptr<MenuItem> MenuItem::Child(const std::string& name) const {
  for (const auto& item : items_)
    if (item->Name == name) return item;
  return nullptr;
}

void Application::Run() {
  Service<EventLoopService>::Get().Run([this] { Event_Open(); });
}

void Application::Quit() { Service<EventLoopService>::Get().Quit(); }

Timer::Timer() : backend_(Service<EventLoopService>::Get().CreateTimer([this] { Event_Action(); })) {}

Timer::~Timer() = default;

// Each setter reapplies both period and mode, so the backend always sees the current pair.
void Timer::SetPeriod(int ms) {
  period_ = ms;
  backend_->Apply(period_, mode_);
}

void Timer::SetMode(int mode) {
  mode_ = mode;
  backend_->Apply(period_, mode_);
}

}  // namespace platform
