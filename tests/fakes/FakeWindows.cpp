/*
 * Windows are owned by the handles CreateWindow returns. The service's windows list holds plain
 * pointers, and each handle removes its window from the list when destroyed. Graphics contexts
 * append every drawing call to their window's ops.
 */
#include "tests/fakes/FakeWindows.h"

#include <algorithm>

namespace fakes {

std::ostream& operator<<(std::ostream& os, const DrawOp& op) {
  os << op.name << "(";
  // Prints, for example, TranslateCTM(2, 3), with no separator before the first argument.
  for (size_t i = 0; i < op.args.size(); ++i) os << (i ? ", " : "") << op.args[i];
  return os << ")";
}

void FakeWindow::SetBounds(int l, int t, int w, int h) {
  left = l;
  top = t;
  width = w;
  height = h;
}

void FakeWindow::Show() {
  shown = true;
  service_->journal->push_back("window show");
}

void FakeWindow::Close() {
  // A closed window stays in the service's list until its handle is destroyed.
  closed = true;
  shown = false;
  service_->journal->push_back("window close");
}

bool FakeWindow::MakeTransparent() {
  transparent = service_->transparencyWorks;
  return transparent;
}

std::unique_ptr<platform::GraphicsContext> FakeWindow::CreateContext() {
  // frames counts only the contexts handed out. The context writes into ops, which keeps growing
  // across frames, so the context must not outlive the window.
  if (!hasContext || closed) return nullptr;
  ++frames;
  return std::make_unique<FakeGraphicsContext>(&ops);
}

namespace {
class FakeWindowHandle : public platform::WindowBackend {
 public:
  FakeWindowHandle(std::unique_ptr<FakeWindow> w, FakeWindowService* s) : w_(std::move(w)), s_(s) {}
  // After this, any FakeWindow pointer the test took from windows or last() no longer points to a
  // live window.
  ~FakeWindowHandle() override { std::erase(s_->windows, w_.get()); }
  void SetBounds(int l, int t, int wd, int h) override { w_->SetBounds(l, t, wd, h); }
  void Show() override { w_->Show(); }
  void Close() override { w_->Close(); }
  bool MakeTransparent() override { return w_->MakeTransparent(); }
  void SetIgnoreClicks(bool v) override { w_->SetIgnoreClicks(v); }
  void SetHasNoShadow(bool v) override { w_->SetHasNoShadow(v); }
  std::unique_ptr<platform::GraphicsContext> CreateContext() override { return w_->CreateContext(); }

 private:
  std::unique_ptr<FakeWindow> w_;
  FakeWindowService* s_;
};
}  // namespace

std::unique_ptr<platform::WindowBackend> FakeWindowService::CreateWindow(const platform::WindowLayout& layout,
                                                                         platform::WindowEventSink* sink) {
  ++created;
  journal->push_back("window create");
  auto w = std::make_unique<FakeWindow>(this, layout, sink);
  windows.push_back(w.get());
  return std::make_unique<FakeWindowHandle>(std::move(w), this);
}

}  // namespace fakes
