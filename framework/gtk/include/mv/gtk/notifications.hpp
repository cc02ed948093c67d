#pragma once

// Notifications over the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Needs no display, so
// it can be built and tested on its own.

#include <memory>

#include "mv/ports/notifications.hpp"

namespace mv::gtk {

std::unique_ptr<NotificationsPort> make_notifications();

}  // namespace mv::gtk
