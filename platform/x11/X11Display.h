// Per-connection state that the display backends (overlay windows, message
// box) share: extensions, visuals, atoms, image upload, the compositor watch
// and the root-window watch that keeps the overlays on top.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/X11Connection.h"

namespace platform::x11 {

// How pixels of one depth travel in a PutImage.
struct PixelFormat {
  uint8_t depth = 0;
  uint8_t bitsPerPixel = 0;
  uint8_t scanlinePad = 32;
  bool lsbFirst = true;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  // Cairo's ARGB32 words can go as they are.
  bool Direct() const;
};

enum class AtomId {
  kUtf8String,
  kNetWmName,
  kNetWmWindowType,
  kNetWmWindowTypeNotification,
  kNetWmWindowTypeDialog,
  kNetWmState,
  kNetWmStateAbove,
  kComptonShadow,
  kCompositorSelection,  // _NET_WM_CM_S<screen>
  kWmProtocols,
  kWmDeleteWindow,
  kCount
};

// An overlay window as the shared state sees it. Calls come from the
// connection's event handler and flush hook.
class DisplayClient {
 public:
  virtual ~DisplayClient() = default;
  virtual xcb_window_t NativeId() const = 0;
  // Expose, VisibilityNotify and the like for NativeId().
  virtual void HandleWindowEvent(xcb_generic_event_t* ev) = 0;
  // Another window may now lie above this one.
  virtual void RequestRestack() = 0;
  virtual void CompositorChanged() = 0;
  // Sends what the last callback left pending (geometry, map, frame).
  virtual void FlushPending() = 0;
};

class Display {
 public:
  // One per connection, shared by every display backend on it.
  static std::shared_ptr<Display> For(const std::shared_ptr<Connection>& conn);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  Connection& connection() const { return *conn_; }
  xcb_connection_t* xcb() const { return conn_->xcb(); }
  xcb_screen_t* screen() const { return conn_->screen(); }
  xcb_window_t root() const { return conn_->root(); }
  xcb_atom_t atom(AtomId id) const { return atoms_[static_cast<int>(id)]; }

  bool hasShape() const { return hasShape_; }
  // 0 when the server has no 32-bit TrueColor visual.
  xcb_visualid_t argbVisual() const { return argbVisual_; }
  xcb_colormap_t argbColormap() const { return argbColormap_; }
  const PixelFormat& defaultFormat() const { return defaultFormat_; }
  const PixelFormat& argbFormat() const { return argbFormat_; }
  // Someone owns _NET_WM_CM_S<screen>.
  bool compositorRunning() const { return compositorRunning_; }

  // Uploads w x h premultiplied ARGB32 pixels (rows `stride` bytes apart),
  // split so that no request exceeds the server's limit. Returns the sequence
  // number of the first request (0 when nothing was sent).
  unsigned PutImage(xcb_drawable_t drawable, xcb_gcontext_t gc, const PixelFormat& format, int w, int h,
                const uint8_t* pixels, int stride);
  // Replaces a shape kind of the window with the rectangles, in as many
  // requests as the limit needs.
  void SetShape(xcb_window_t window, uint8_t kind, const std::vector<xcb_rectangle_t>& rects, bool yxBanded);

  void Register(const std::shared_ptr<DisplayClient>& client);
  void Unregister(DisplayClient* client);
  bool IsOverlay(xcb_window_t window) const;

  // Properties as the window managers read them.
  void SetTitle(xcb_window_t window, const std::string& title);

  // An overlay is about to move: the root watch pauses until the pointer has
  // rested, so the server does not send each move back to us.
  void OwnMoveAhead();
  bool watchingRoot() const { return rootWatched_; }

 private:
  explicit Display(std::shared_ptr<Connection> conn);
  void Init();
  void WatchRoot();
  void SelectRoot(bool substructure);
  void ResumeRootWatch();
  friend struct RestSource;
  void OnEvent(xcb_generic_event_t* ev);
  void OnFlush();
  std::vector<std::shared_ptr<DisplayClient>> Clients() const;
  DisplayClient* ClientFor(xcb_window_t window) const;

  std::shared_ptr<Connection> conn_;
  int eventHandler_ = 0, flushHook_ = 0;
  std::vector<xcb_atom_t> atoms_;
  bool hasShape_ = false;
  bool hasXFixes_ = false;
  uint8_t xfixesFirstEvent_ = 0;
  xcb_visualid_t argbVisual_ = 0;
  xcb_colormap_t argbColormap_ = 0;
  PixelFormat defaultFormat_, argbFormat_;
  bool compositorRunning_ = false;
  bool watchingRoot_ = false;
  bool rootWatched_ = false;    // SubstructureNotify selected now
  uint32_t rootMask_ = 0;       // what else this client selects on the root
  int64_t restDeadline_ = -1;   // monotonic µs at which the watch resumes, -1 when none
  bool movedSincePrepare_ = false;
  unsigned restSource_ = 0;
  uint32_t maxRequestBytes_ = 262140;
  std::vector<uint8_t> scratch_;
  std::vector<std::weak_ptr<DisplayClient>> clients_;
};

}  // namespace platform::x11
