// The agent's one connection to the X server, driven by the GLib main loop.
// Every X11 backend (windows, input, hot keys, message box) shares it.
#pragma once

#include <xcb/xcb.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace platform::x11 {

class Connection {
 public:
  // Opens the display (null: $DISPLAY) and attaches it to the default GLib
  // main context. Null with *error set ("X11: cannot open display :1").
  static std::shared_ptr<Connection> Open(const char* displayName, std::string* error);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* xcb() const { return conn_; }
  xcb_screen_t* screen() const { return screen_; }
  int screenNumber() const { return screenNumber_; }
  xcb_window_t root() const { return screen_->root; }

  // Interned once and cached.
  xcb_atom_t Atom(const std::string& name);

  // Called for every event read from the server, in order.
  int AddEventHandler(std::function<void(xcb_generic_event_t*)> handler);
  // Called once per loop iteration, before the loop sleeps: the
  // place for work that coalesces a burst (one pointer query, one configure).
  // Input hooks run before output hooks, so that what a pointer report moves
  // goes out in the same pass.
  enum class FlushPhase { Input, Output };
  int AddFlushHook(std::function<void()> hook, FlushPhase phase = FlushPhase::Output);
  void RemoveHandler(int id);

  // Runs the flush hooks and flushes the connection now.
  void Flush();

  // Sends a checked request's cookie through a sync and returns its error code
  // (0 when none), e.g. BadAccess (10) for a key grab another client holds.
  // An error whose code the caller expects is its business; any other is
  // reported as well.
  int CheckRequest(xcb_void_cookie_t cookie, std::initializer_list<uint8_t> expected = {});

  // Every X error that no caller expected ends here: one line on the error
  // stream, "X11: error BadWindow (3) in request ConfigureWindow (12.0) ...".
  // Errors of unchecked requests arrive as events and come here by themselves.
  void ReportError(const xcb_generic_error_t& error);
  // Where the lines go (tests catch them).
  void SetErrorStream(std::FILE* stream) { errorStream_ = stream; }

  // The first event of an extension (XInput, XFixes, Shape), 0 when absent.
  bool HasExtension(const char* name, uint8_t* firstEvent, uint8_t* majorOpcode);

  // XInput's major opcode once the server speaks XInput 2 (asked for 2.2:
  // raw events during other clients' grabs too), asked once; 0 without it.
  uint8_t XInput2();
  // A client has one XInput event mask on the root window, which the pointer
  // and the hot keys share: each sets its own bits under its handler id and
  // the union is sent when it changes (flushed by the caller).
  void SelectRootXInput(int owner, uint32_t mask);

  // Called once when the server goes away; the connection stops watching it.
  // The program ends its loop there and exits in order (it must not call
  // exit() from inside a callback: static destructors would meet live objects).
  void SetLostHandler(std::function<void()> handler) { onLost_ = std::move(handler); }
  // Says so, detaches from the loop and calls the lost handler (the GLib source does this).
  void Lost();
  // A modal window: from BeginModal to EndModal only its events (and keyboard
  // mapping changes) reach the handlers, served by a source on the thread's
  // current default GLib context; every other event waits, in order, and is
  // dispatched once the last modal window has ended.
  void BeginModal(xcb_window_t window);
  void EndModal();

  // Reads and dispatches all queued events (the GLib source does this).
  void DispatchPending();
  // True when an event already sits in the client-side queue.
  bool HasQueuedEvent();

 private:
  Connection() = default;
  struct Handler {
    int id;
    std::function<void(xcb_generic_event_t*)> event;
    std::function<void()> flush;
    FlushPhase phase = FlushPhase::Output;
  };

  // Held events first, then the lookahead, then the socket or only xcb's queue.
  xcb_generic_event_t* NextEvent(bool readSocket);
  void Deliver(xcb_generic_event_t* ev);
  bool ForModal(const xcb_generic_event_t* ev) const;
  void ServeModal();

  xcb_connection_t* conn_ = nullptr;
  xcb_generic_event_t* lookahead_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  unsigned sourceId_ = 0;
  int nextId_ = 1;
  bool dispatching_ = false;
  std::vector<Handler> handlers_;
  std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
  std::function<void()> onLost_;
  std::vector<std::pair<uint8_t, std::string>> extensions_;  // major opcode, name
  int xi2_ = -1;                                              // XInput2(), -1 until asked
  std::vector<std::pair<int, uint32_t>> rootXInput_;          // owner, mask
  std::FILE* errorStream_ = stderr;
  struct Modal {
    xcb_window_t window;
    void* source;  // GSource on the context that serves the window
  };
  std::vector<Modal> modal_;
  std::vector<xcb_generic_event_t*> held_;  // events that wait for the modal window to end
  std::string ExtensionName(uint8_t majorOpcode);
};

}  // namespace platform::x11
