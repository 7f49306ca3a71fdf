// The shared connection reports every X error nobody expected, once.
#include <xcb/shape.h>

#include "tests/backends/x11display/Harness.h"

namespace x11display {
namespace {

constexpr xcb_window_t kNoSuchWindow = 0x00badbad;
constexpr uint8_t kBadWindow = 3;

class ConnectionErrorTest : public XServerTest {};

// An unchecked request's error comes back as an event, so the connection itself has to read and
// report it.
TEST_F(ConnectionErrorTest, AnUncheckedRequestsErrorIsOneLine) {
  xcb_map_window(conn_->xcb(), kNoSuchWindow);
  conn_->Flush();
  // PumpUntil iterates the default GLib context, which is how the connection gets to read the
  // error off the socket.
  ASSERT_TRUE(PumpUntil([&] { return !XErrors().empty(); })) << "no error reported";
  // A round trip after the first report, so that a second report of the same error would show up
  // in the count.
  SyncBackend();
  const auto lines = XErrors();
  ASSERT_EQ(lines.size(), 1u);
  // The sequence number differs from run to run, so only the text before it is compared; rfind
  // from position 0 is a prefix test.
  EXPECT_EQ(lines[0].rfind("X11: error BadWindow (3) in request MapWindow (8.0), resource 0x00badbad, sequence ", 0), 0u)
      << lines[0];
}

TEST_F(ConnectionErrorTest, AnExtensionsRequestIsNamedByItsExtension) {
  // An extension's major opcode is assigned by the server, so only the extension's name and the
  // opening parenthesis are checked.
  xcb_shape_mask(conn_->xcb(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, kNoSuchWindow, 0, 0, XCB_NONE);
  conn_->Flush();
  ASSERT_TRUE(PumpUntil([&] { return !XErrors().empty(); })) << "no error reported";
  ASSERT_EQ(XErrors().size(), 1u);
  EXPECT_NE(XErrors()[0].find("X11: error BadWindow (3) in request SHAPE ("), std::string::npos) << XErrors()[0];
}

TEST_F(ConnectionErrorTest, AnExpectedErrorIsTheCallersAndAnyOtherIsReported) {
  auto expected = xcb_map_window_checked(conn_->xcb(), kNoSuchWindow);
  // The error code is in the expected list, so CheckRequest returns it and nothing goes to the
  // error stream.
  EXPECT_EQ(conn_->CheckRequest(expected, {kBadWindow}), kBadWindow);
  SyncBackend();
  EXPECT_EQ(XErrors(), std::vector<std::string>{});

  auto unexpected = xcb_unmap_window_checked(conn_->xcb(), kNoSuchWindow);
  // Only BadAccess is expected, so the BadWindow is still returned to the caller but is also
  // reported.
  EXPECT_EQ(conn_->CheckRequest(unexpected, {/*BadAccess*/ 10}), kBadWindow);
  SyncBackend();
  ASSERT_EQ(XErrors().size(), 1u);
  EXPECT_NE(XErrors()[0].find("BadWindow (3) in request UnmapWindow (10.0)"), std::string::npos) << XErrors()[0];

  auto fine = xcb_map_window_checked(conn_->xcb(), root_);
  // The root window exists, so this request succeeds, CheckRequest returns 0 and the report count
  // stays at one.
  EXPECT_EQ(conn_->CheckRequest(fine), 0);
  EXPECT_EQ(XErrors().size(), 1u);
}

}  // namespace
}  // namespace x11display
