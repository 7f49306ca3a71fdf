#include "platform/x11/X11Input.h"

#include <algorithm>
#include <vector>

#include "platform/x11/X11HotKeys.h"
#include "platform/x11/X11Pointer.h"

namespace platform::x11 {

namespace {

// The listeners, and which of them hears what: a pointer report goes to the
// application's own target when the pointer is over one of the agent's
// windows and to the monitors otherwise, never to both; hot keys go to the
// application's target.
class X11Input final : public InputService {
 public:
  explicit X11Input(std::shared_ptr<Connection> conn)
      : pointer_(conn, [this](const MouseEvent& e, bool own) {
          Dispatch(own ? apps_ : monitors_, [&](InputEventSink* s) { s->OnMouseEvent(e); });
        }),
        hotKeys_(std::make_shared<HotKeys>(conn, [this](uint32_t signature, int id) {
          Dispatch(apps_, [&](InputEventSink* s) { s->OnHotKey(signature, id); });
        })) {}

  void ListenApplication(InputEventSink* sink) override { Listen(apps_, sink); }
  void ListenMonitor(InputEventSink* sink) override { Listen(monitors_, sink); }
  void StopListening(InputEventSink* sink) override;
  int MouseX() override { return pointer_.MouseX(); }
  int MouseY() override { return pointer_.MouseY(); }
  std::unique_ptr<HotKeyRegistration> RegisterHotKey(int macKeyCode, int carbonModifiers, uint32_t signature,
                                                     int id, int* error) override {
    return hotKeys_->Register(macKeyCode, carbonModifiers, signature, id, error);
  }

  uint64_t queries() const { return pointer_.queries(); }

 private:
  void Listen(std::vector<InputEventSink*>& list, InputEventSink* sink);
  bool HasSinks() const;
  template <class F>
  void Dispatch(std::vector<InputEventSink*>& list, F&& call);

  std::vector<InputEventSink*> apps_;
  std::vector<InputEventSink*> monitors_;
  int dispatchDepth_ = 0;
  bool compact_ = false;
  PointerListener pointer_;
  std::shared_ptr<HotKeys> hotKeys_;
};

void X11Input::Listen(std::vector<InputEventSink*>& list, InputEventSink* sink) {
  if (!sink || std::find(list.begin(), list.end(), sink) != list.end()) return;
  list.push_back(sink);
  pointer_.SetListening(true);
}

void X11Input::StopListening(InputEventSink* sink) {
  for (auto* list : {&apps_, &monitors_}) {
    auto it = std::find(list->begin(), list->end(), sink);
    if (it == list->end()) continue;
    // Mid-dispatch the loop is walking the list by index: leave a hole.
    if (dispatchDepth_ > 0) {
      *it = nullptr;
      compact_ = true;
    } else {
      list->erase(it);
    }
  }
  pointer_.SetListening(HasSinks());
}

bool X11Input::HasSinks() const {
  auto any = [](const std::vector<InputEventSink*>& l) {
    return std::any_of(l.begin(), l.end(), [](InputEventSink* s) { return s != nullptr; });
  };
  return any(apps_) || any(monitors_);
}

template <class F>
void X11Input::Dispatch(std::vector<InputEventSink*>& list, F&& call) {
  ++dispatchDepth_;
  // Sinks added meanwhile wait for the next report.
  for (size_t i = 0, n = list.size(); i < n; ++i)
    if (InputEventSink* sink = list[i]) call(sink);
  if (--dispatchDepth_ == 0 && compact_) {
    compact_ = false;
    std::erase(apps_, nullptr);
    std::erase(monitors_, nullptr);
  }
}

}  // namespace

std::shared_ptr<platform::InputService> MakeX11Input(std::shared_ptr<Connection> conn) {
  return std::make_shared<X11Input>(std::move(conn));
}

uint64_t X11InputPointerQueries(const platform::InputService& input) {
  auto* x = dynamic_cast<const X11Input*>(&input);
  return x ? x->queries() : 0;
}

}  // namespace platform::x11
