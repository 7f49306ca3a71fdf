/*
 * Connects to the X server through xcb and drives it from the GLib main loop. A custom GSource
 * watches the socket: its Prepare runs the flush hooks before the loop sleeps, and its Dispatch
 * reads events, reports errors and passes every other event to the registered handlers in order.
 * While a modal window is open, a second source on the thread-default context serves only that
 * window's events. Other events wait in held_ and are replayed first once the last modal window
 * ends. One event peeked by HasQueuedEvent is parked in lookahead_, and NextEvent returns it
 * before reading further. Handlers removed during dispatch leave empty slots, which the outermost
 * dispatch erases.
 */
#include "platform/x11/X11Connection.h"

#include <glib.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace platform::x11 {

namespace {

// GLib allocates this whole struct through g_source_new with sizeof(XcbSource), so GSource must
// stay the first member for the casts in the callbacks to hold; poll lives inside that allocation,
// which keeps the address passed to g_source_add_poll valid.
struct XcbSource {
  GSource source;
  Connection* owner;
  GPollFD poll;
};

// Returning TRUE makes the loop skip its poll and dispatch at once; a timeout of -1 means this
// source sets no deadline.
gboolean Prepare(GSource* s, gint* timeout) {
  auto* src = reinterpret_cast<XcbSource*>(s);
  // Work coalesced during the last callbacks goes out before the loop sleeps.
  src->owner->Flush();
  *timeout = -1;
  // Round trips made by the hooks may have queued events that the poll won't see.
  return src->owner->HasQueuedEvent();
}

gboolean Check(GSource* s) {
  auto* src = reinterpret_cast<XcbSource*>(s);
  if (src->owner->HasQueuedEvent()) return TRUE;
  // A hang-up or error also counts as ready, so Dispatch runs and finds the broken connection.
  return (src->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0;
}

// Once xcb reports an error, Lost detaches the main source by id and this source removes itself by
// its return value, which also ends a modal source that lands here.
gboolean Dispatch(GSource* s, GSourceFunc, gpointer) {
  auto* src = reinterpret_cast<XcbSource*>(s);
  src->owner->DispatchPending();
  if (xcb_connection_has_error(src->owner->xcb())) {
    src->owner->Lost();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// No finalize callback: the source does not own the Connection it points to.
GSourceFuncs kFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

// The source that serves a modal window: no flush hooks, nothing but its events.
gboolean ModalPrepare(GSource* s, gint* timeout) {
  *timeout = -1;
  return reinterpret_cast<XcbSource*>(s)->owner->HasQueuedEvent();
}

// Shares Check and Dispatch with the main source; only Prepare differs.
GSourceFuncs kModalFuncs = {ModalPrepare, Check, Dispatch, nullptr, nullptr, nullptr};

// Every source polls the same connection file descriptor; the caller attaches the source and owns
// the returned reference.
GSource* NewXcbSource(GSourceFuncs* funcs, Connection* owner) {
  GSource* source = g_source_new(funcs, sizeof(XcbSource));
  auto* src = reinterpret_cast<XcbSource*>(source);
  src->owner = owner;
  src->poll.fd = xcb_get_file_descriptor(owner->xcb());
  src->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
  src->poll.revents = 0;
  g_source_add_poll(source, &src->poll);
  return source;
}

// The window an event is addressed to; XCB_NONE for events of the whole display.
xcb_window_t EventWindow(const xcb_generic_event_t* ev) {
  // Masking with 0x7f clears the bit the server sets on events delivered through SendEvent, so
  // synthetic events are classified like real ones.
  switch (ev->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
      // All seven listed types are read through the key press layout, relying on each placing the
      // event window at the same offset.
      return reinterpret_cast<const xcb_key_press_event_t*>(ev)->event;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
      return reinterpret_cast<const xcb_focus_in_event_t*>(ev)->event;
    case XCB_EXPOSE:
      return reinterpret_cast<const xcb_expose_event_t*>(ev)->window;
    case XCB_VISIBILITY_NOTIFY:
      return reinterpret_cast<const xcb_visibility_notify_event_t*>(ev)->window;
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      // All of these carry the event window first and the window second.
      return reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window;
    case XCB_PROPERTY_NOTIFY:
      return reinterpret_cast<const xcb_property_notify_event_t*>(ev)->window;
    case XCB_CLIENT_MESSAGE:
      return reinterpret_cast<const xcb_client_message_event_t*>(ev)->window;
    default:
      return XCB_NONE;
  }
}

// Indexed by the core error code; slot 0 is empty because a response type of 0 marks an error. Any
// code beyond the table yields null, printed as "from an extension".
constexpr const char* kErrorNames[] = {
    nullptr,       "BadRequest", "BadValue",  "BadWindow",   "BadPixmap", "BadAtom",   "BadCursor",
    "BadFont",     "BadMatch",   "BadDrawable", "BadAccess", "BadAlloc",  "BadColor",  "BadGC",
    "BadIDChoice", "BadName",    "BadLength", "BadImplementation",
};

// The core protocol's requests by major opcode (1 to 119, and 127).
constexpr const char* kRequestNames[] = {
    nullptr, "CreateWindow", "ChangeWindowAttributes", "GetWindowAttributes", "DestroyWindow",
    "DestroySubwindows", "ChangeSaveSet", "ReparentWindow", "MapWindow", "MapSubwindows", "UnmapWindow",
    "UnmapSubwindows", "ConfigureWindow", "CirculateWindow", "GetGeometry", "QueryTree", "InternAtom",
    "GetAtomName", "ChangeProperty", "DeleteProperty", "GetProperty", "ListProperties", "SetSelectionOwner",
    "GetSelectionOwner", "ConvertSelection", "SendEvent", "GrabPointer", "UngrabPointer", "GrabButton",
    "UngrabButton", "ChangeActivePointerGrab", "GrabKeyboard", "UngrabKeyboard", "GrabKey", "UngrabKey",
    "AllowEvents", "GrabServer", "UngrabServer", "QueryPointer", "GetMotionEvents", "TranslateCoordinates",
    "WarpPointer", "SetInputFocus", "GetInputFocus", "QueryKeymap", "OpenFont", "CloseFont", "QueryFont",
    "QueryTextExtents", "ListFonts", "ListFontsWithInfo", "SetFontPath", "GetFontPath", "CreatePixmap",
    "FreePixmap", "CreateGC", "ChangeGC", "CopyGC", "SetDashes", "SetClipRectangles", "FreeGC", "ClearArea",
    "CopyArea", "CopyPlane", "PolyPoint", "PolyLine", "PolySegment", "PolyRectangle", "PolyArc", "FillPoly",
    "PolyFillRectangle", "PolyFillArc", "PutImage", "GetImage", "PolyText8", "PolyText16", "ImageText8",
    "ImageText16", "CreateColormap", "FreeColormap", "CopyColormapAndFree", "InstallColormap",
    "UninstallColormap", "ListInstalledColormaps", "AllocColor", "AllocNamedColor", "AllocColorCells",
    "AllocColorPlanes", "FreeColors", "StoreColors", "StoreNamedColor", "QueryColors", "LookupColor",
    "CreateCursor", "CreateGlyphCursor", "FreeCursor", "RecolorCursor", "QueryBestSize", "QueryExtension",
    "ListExtensions", "ChangeKeyboardMapping", "GetKeyboardMapping", "ChangeKeyboardControl",
    "GetKeyboardControl", "Bell", "ChangePointerControl", "GetPointerControl", "SetScreenSaver",
    "GetScreenSaver", "ChangeHosts", "ListHosts", "SetAccessControl", "SetCloseDownMode", "KillClient",
    "RotateProperties", "ForceScreenSaver", "SetPointerMapping", "GetPointerMapping", "SetModifierMapping",
    "GetModifierMapping",
};

// Extensions whose requests the agent and cairo send.
constexpr const char* kKnownExtensions[] = {"XInputExtension", "SHAPE", "XFIXES", "RENDER", "MIT-SHM", "XTEST"};

}  // namespace

// shown is only for the message, since xcb_connect reads DISPLAY by itself when given null. With
// both null or empty, the message ends "(DISPLAY is not set)".
std::shared_ptr<Connection> Connection::Open(const char* displayName, std::string* error) {
  const char* shown = displayName ? displayName : std::getenv("DISPLAY");
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(displayName, &screenNumber);
  if (!conn || xcb_connection_has_error(conn)) {
    if (conn) xcb_disconnect(conn);
    *error = std::string("X11: cannot open display ") + (shown && *shown ? shown : "(DISPLAY is not set)");
    return nullptr;
  }
  std::shared_ptr<Connection> c(new Connection());
  c->conn_ = conn;
  c->screenNumber_ = screenNumber;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Walks the roots to the screen number xcb picked, stopping early if the setup lists fewer
  // screens.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  c->screen_ = it.data;

  GSource* source = NewXcbSource(&kFuncs, c.get());
  // Lets the source dispatch again while one of its own callbacks runs a nested loop iteration.
  g_source_set_can_recurse(source, TRUE);
  c->sourceId_ = g_source_attach(source, nullptr);
  // The default context keeps its own reference; sourceId_ is what Lost and the destructor use to
  // remove it.
  g_source_unref(source);
  return c;
}

// Held events count as pending only when no modal window is open. Otherwise one event is taken
// from xcb's queue without reading the socket, and it is kept in lookahead_ because
// xcb_poll_for_queued_event removes it from that queue.
bool Connection::HasQueuedEvent() {
  if (modal_.empty() && !held_.empty()) return true;
  if (!lookahead_) lookahead_ = xcb_poll_for_queued_event(conn_);
  return lookahead_ != nullptr;
}

void Connection::Lost() {
  // A zero sourceId_ makes every call after the first do nothing, so the lost handler runs once.
  if (!sourceId_) return;
  g_printerr("X11: connection to the display lost\n");
  // A hung-up socket would wake the loop for ever.
  g_source_remove(sourceId_);
  sourceId_ = 0;
  if (onLost_) onLost_();
}

// Modal sources and the main source are removed before the connection is closed, so no source
// polls a closed descriptor.
Connection::~Connection() {
  while (!modal_.empty()) EndModal();
  for (xcb_generic_event_t* ev : held_) free(ev);
  free(lookahead_);
  if (sourceId_) g_source_remove(sourceId_);
  if (conn_) xcb_disconnect(conn_);
}

// Linear search over the cache. A failed intern is cached as XCB_ATOM_NONE, so the server is not
// asked again for that name.
xcb_atom_t Connection::Atom(const std::string& name) {
  for (const auto& [n, a] : atoms_)
    if (n == name) return a;
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  atoms_.emplace_back(name, atom);
  return atom;
}

int Connection::AddEventHandler(std::function<void(xcb_generic_event_t*)> handler) {
  // Event handlers and flush hooks share one list and one id counter; ids start at 1 and are never
  // reused.
  handlers_.push_back({nextId_, std::move(handler), nullptr, FlushPhase::Output});
  return nextId_++;
}

int Connection::AddFlushHook(std::function<void()> hook, FlushPhase phase) {
  handlers_.push_back({nextId_, nullptr, std::move(hook), phase});
  return nextId_++;
}

// An unknown id is ignored.
void Connection::RemoveHandler(int id) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->id == id) {
      // A handler may remove itself while handlers run: leave an empty slot.
      if (dispatching_) {
        it->event = nullptr;
        it->flush = nullptr;
      } else {
        handlers_.erase(it);
      }
      return;
    }
  }
}

// Index loops over a copied callable: a hook may add handlers, which can reallocate the vector, or
// remove one, which only empties its slot while dispatching_ is set. A hook added during the pass
// still runs if its phase has not finished.
void Connection::Flush() {
  bool outer = !dispatching_;
  dispatching_ = true;
  for (FlushPhase phase : {FlushPhase::Input, FlushPhase::Output})
    for (size_t i = 0; i < handlers_.size(); ++i)
      if (handlers_[i].flush && handlers_[i].phase == phase) {
        auto hook = handlers_[i].flush;
        hook();
      }
  if (outer) dispatching_ = false;
  xcb_flush(conn_);
}

// Modal windows nest as a stack; only the innermost is served. The source's reference is kept in
// modal_ and released in EndModal.
void Connection::BeginModal(xcb_window_t window) {
  GSource* source = NewXcbSource(&kModalFuncs, this);
  g_source_attach(source, g_main_context_get_thread_default());
  modal_.push_back({window, source});
}

void Connection::EndModal() {
  if (modal_.empty()) return;
  auto* source = static_cast<GSource*>(modal_.back().source);
  g_source_destroy(source);
  g_source_unref(source);
  modal_.pop_back();
  // What waited is served by the outer loop, before anything newer.
  if (modal_.empty() && !held_.empty()) g_main_context_wakeup(nullptr);
}

// Called only while a modal window is open; events of the whole display (XCB_NONE) are held unless
// they are mapping changes.
bool Connection::ForModal(const xcb_generic_event_t* ev) const {
  // Keyboard mapping changes concern everyone and act on nothing.
  if ((ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY) return true;
  return EventWindow(ev) == modal_.back().window;
}

xcb_generic_event_t* Connection::NextEvent(bool readSocket) {
  if (modal_.empty() && !held_.empty()) {
    xcb_generic_event_t* ev = held_.front();
    held_.erase(held_.begin());
    return ev;
  }
  if (xcb_generic_event_t* ev = lookahead_) {
    lookahead_ = nullptr;
    return ev;
  }
  return readSocket ? xcb_poll_for_event(conn_) : xcb_poll_for_queued_event(conn_);
}

void Connection::Deliver(xcb_generic_event_t* ev) {
  for (size_t i = 0; i < handlers_.size(); ++i)
    if (handlers_[i].event) {
      auto handler = handlers_[i].event;
      handler(ev);
    }
}

// modal is read once, so every event in this pass is classified against the state at entry.
void Connection::DispatchPending() {
  bool outer = !dispatching_;
  dispatching_ = true;
  const bool modal = !modal_.empty();
  // Only the first look reads the socket: a read that finds nothing is one
  // more system call per report, and whatever arrives later wakes the poll.
  bool first = true;
  while (xcb_generic_event_t* ev = NextEvent(first)) {
    first = false;
    // Errors are reported at once, even while a modal window holds other events.
    if (ev->response_type == 0) {
      ReportError(*reinterpret_cast<xcb_generic_error_t*>(ev));
      free(ev);
      continue;
    }
    if (modal && !ForModal(ev)) {
      held_.push_back(ev);
      continue;
    }
    Deliver(ev);
    free(ev);
  }
  if (outer) {
    dispatching_ = false;
    // Empty slots are erased only at the outermost level, so index loops further up the stack stay
    // valid.
    std::erase_if(handlers_, [](const Handler& h) { return !h.event && !h.flush; });
  }
  // What the handlers left pending goes out at the next Prepare, right after
  // this dispatch and before the loop sleeps: one flush per iteration. The
  // modal window's source runs no flush hooks, so its requests go now.
  if (modal) xcb_flush(conn_);
}

// Blocks on a round trip. With expected {10}, a BadAccess returns 10 and prints nothing; any other
// error code is both returned and printed.
int Connection::CheckRequest(xcb_void_cookie_t cookie, std::initializer_list<uint8_t> expected) {
  xcb_generic_error_t* err = xcb_request_check(conn_, cookie);
  if (!err) return 0;
  int code = err->error_code;
  if (std::find(expected.begin(), expected.end(), err->error_code) == expected.end()) ReportError(*err);
  free(err);
  return code;
}

// The cache is filled by every HasExtension call; unknown opcodes end as the generic word
// "extension".
std::string Connection::ExtensionName(uint8_t majorOpcode) {
  for (const auto& [major, name] : extensions_)
    if (major == majorOpcode) return name;
  // Rare enough to afford the round trips: only an error asks.
  for (const char* name : kKnownExtensions) {
    uint8_t major = 0;
    if (HasExtension(name, nullptr, &major) && major == majorOpcode) return name;
  }
  return "extension";
}

void Connection::ReportError(const xcb_generic_error_t& e) {
  // For example, error code 200 in major request 131 prints "from an extension", with the request
  // named through ExtensionName. Major codes past the table and below 127 print "unknown".
  const char* error = e.error_code < std::size(kErrorNames) ? kErrorNames[e.error_code] : nullptr;
  std::string request;
  if (e.major_code < std::size(kRequestNames) && kRequestNames[e.major_code])
    request = kRequestNames[e.major_code];
  else if (e.major_code == 127)
    request = "NoOperation";
  else if (e.major_code >= 128)
    request = ExtensionName(e.major_code);
  else
    request = "unknown";
  std::fprintf(errorStream_, "X11: error %s (%u) in request %s (%u.%u), resource 0x%08x, sequence %u\n",
               error ? error : "from an extension", unsigned(e.error_code), request.c_str(), unsigned(e.major_code),
               unsigned(e.minor_code), unsigned(e.resource_id), unsigned(e.sequence));
  // Flushed so that each line reaches the stream at once, even when it is buffered.
  std::fflush(errorStream_);
}

// One round trip on every call, since presence is not cached; the opcode-name pair is recorded
// once for error messages.
bool Connection::HasExtension(const char* name, uint8_t* firstEvent, uint8_t* majorOpcode) {
  xcb_query_extension_reply_t* r = xcb_query_extension_reply(
      conn_, xcb_query_extension(conn_, static_cast<uint16_t>(strlen(name)), name), nullptr);
  bool present = r && r->present;
  if (present) {
    if (firstEvent) *firstEvent = r->first_event;
    if (majorOpcode) *majorOpcode = r->major_opcode;
    bool known = std::any_of(extensions_.begin(), extensions_.end(),
                             [&](const auto& e) { return e.first == r->major_opcode; });
    if (!known) extensions_.emplace_back(r->major_opcode, name);
  }
  free(r);
  return present;
}

uint8_t Connection::XInput2() {
  // xi2_ is set to 0 before asking, so a server without XInput 2 is also asked only once.
  if (xi2_ >= 0) return static_cast<uint8_t>(xi2_);
  xi2_ = 0;
  uint8_t opcode = 0;
  if (HasExtension("XInputExtension", nullptr, &opcode)) {
    auto* v = xcb_input_xi_query_version_reply(conn_, xcb_input_xi_query_version(conn_, 2, 2), nullptr);
    // The server answers with the version it supports; any major version of 2 or more is accepted.
    if (v && v->major_version >= 2) xi2_ = opcode;
    free(v);
  }
  return static_cast<uint8_t>(xi2_);
}

// For example, owner 1 with mask 0x6 and owner 2 with mask 0x4 give a union of 0x6. Setting owner
// 1 to 0 drops its entry and sends 0x4. Setting owner 2 to 0x4 again sends nothing. Without XInput
// 2 the entries are still kept, but nothing is sent.
void Connection::SelectRootXInput(int owner, uint32_t mask) {
  auto all = [this] {
    uint32_t m = 0;
    for (const auto& [id, bits] : rootXInput_) m |= bits;
    return m;
  };
  const uint32_t before = all();
  std::erase_if(rootXInput_, [&](const auto& e) { return e.first == owner; });
  if (mask) rootXInput_.emplace_back(owner, mask);
  const uint32_t after = all();
  if (after == before || !XInput2()) return;
  // XISelectEvents takes a header followed by mask_len 32-bit words; one header with a length of 1
  // and one word covers all master devices.
  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } m = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, after};
  xcb_input_xi_select_events(conn_, root(), 1, &m.head);
}

}  // namespace platform::x11
