// What the fakes were asked to do, shared by all of them.
#pragma once

#include <string>
#include <vector>

namespace fakes {

// A shared journal of what the platform was asked to do, in order, for tests
// that check the order of calls across services ("post Handshake", "timer 2").
using Journal = std::vector<std::string>;

}  // namespace fakes
