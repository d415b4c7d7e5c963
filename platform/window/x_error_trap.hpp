#pragma once
// The X error trap lives in the X11 layer, which the GPU layer shares; the shell names it here.
#include "platform/x11/x_error_trap.hpp"

namespace platform::window {

using platform::x11::XErrorGuard;
using platform::x11::XErrorTrap;

}
