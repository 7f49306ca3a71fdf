// Windows and their graphics contexts: every drawing operation is recorded
// with its single-precision arguments.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/display/Window.h"
#include "tests/fakes/Journal.h"

namespace fakes {

// One recorded drawing operation with its single-precision arguments.
struct DrawOp {
  // The name of the GraphicsContext method that was called.
  std::string name;
  // The arguments in call order: rectangles are unpacked as left, top, width and height, and
  // booleans become 1 or 0.
  std::vector<float> args;
  // Floats are compared exactly, so expected values must equal the recorded single-precision ones.
  bool operator==(const DrawOp& o) const { return name == o.name && args == o.args; }
};
std::ostream& operator<<(std::ostream& os, const DrawOp& op);

class FakeGraphicsContext : public platform::GraphicsContext {
 public:
  // Appends to a list it does not own, and that list must outlive the context.
  explicit FakeGraphicsContext(std::vector<DrawOp>* ops) : ops_(ops) {}
  void SetAlpha(float a) override { Rec("SetAlpha", {a}); }
  void ClearRect(const platform::CGRect& r) override { Rec("ClearRect", {r.left, r.top, r.width, r.height}); }
  void TranslateCTM(float tx, float ty) override { Rec("TranslateCTM", {tx, ty}); }
  void RotateCTM(float angle) override { Rec("RotateCTM", {angle}); }
  void SetRGBFillColor(float r, float g, float b, float a) override { Rec("SetRGBFillColor", {r, g, b, a}); }
  void AddArc(float x, float y, float radius, float s, float e, bool cw) override {
    // A clockwise arc records 1.0 as its last argument, and an anticlockwise one records 0.0.
    Rec("AddArc", {x, y, radius, s, e, cw ? 1.0f : 0.0f});
  }
  void AddRect(const platform::CGRect& r) override { Rec("AddRect", {r.left, r.top, r.width, r.height}); }
  void FillPath() override { Rec("FillPath", {}); }
  void EOFillPath() override { Rec("EOFillPath", {}); }
  void Flush() override { Rec("Flush", {}); }

 private:
  // Each call becomes one DrawOp at the end of the list, so calls keep their order even across
  // several contexts.
  void Rec(const char* name, std::vector<float> args) { ops_->push_back({name, std::move(args)}); }
  std::vector<DrawOp>* ops_;
};

class FakeWindowService;

class FakeWindow : public platform::WindowBackend {
 public:
  FakeWindow(FakeWindowService* service, platform::WindowLayout layout, platform::WindowEventSink* sink)
      : layout(std::move(layout)), sink(sink), service_(service) {}
  void SetBounds(int l, int t, int w, int h) override;
  void Show() override;
  void Close() override;
  bool MakeTransparent() override;
  void SetIgnoreClicks(bool v) override { ignoreClicks = v; }
  void SetHasNoShadow(bool v) override { noShadow = v; }
  std::unique_ptr<platform::GraphicsContext> CreateContext() override;

  // Raises the Paint event, as an expose would.
  void Expose() { sink->OnPaint(); }

  // A copy of the layout passed to CreateWindow.
  platform::WindowLayout layout;
  // The sink given at creation, which Expose calls directly.
  platform::WindowEventSink* sink;
  int left = 0, top = 0, width = 0, height = 0;
  bool shown = false, closed = false, ignoreClicks = false, noShadow = false, transparent = false;
  std::vector<DrawOp> ops;  // every frame drawn into this window
  int frames = 0;           // contexts handed out
  // Set this to false to make CreateContext return null.
  bool hasContext = true;

 private:
  // Gives the window the shared journal and the transparency switch.
  FakeWindowService* service_;
};

class FakeWindowService : public platform::WindowService {
 public:
  explicit FakeWindowService(Journal* journal) : journal(journal) {}
  std::unique_ptr<platform::WindowBackend> CreateWindow(const platform::WindowLayout& layout,
                                                        platform::WindowEventSink* sink) override;
  // The most recently created window that is still alive, or null when there is none.
  FakeWindow* last() const { return windows.empty() ? nullptr : windows.back(); }
  std::vector<FakeWindow*> windows;  // alive windows only
  int created = 0;
  // Decides what MakeTransparent reports and records.
  bool transparencyWorks = true;
  // Shared with every window the service creates, for their show and close entries.
  Journal* journal;
};

}  // namespace fakes
