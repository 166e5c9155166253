// The resolver every lookup of the sockets library goes through: the
// system's, or the one a test put in its place (SetResolver). Private to
// platform/winsock.
#pragma once

#include <string>

#include "platform/winsock/Winsock.h"

namespace winsock::detail {

// A failed resolution with `error`.
Resolution Failure(int error);

// Runs the current resolver and makes its answer one the callers can rely
// on: an error code that fits the completion's 16 bits, and at least one
// address on success. Safe from any thread.
Resolution Resolve(const std::string& name);

}  // namespace winsock::detail
