#pragma once

// The desktop's notifications: posting one with a title and a text, and
// learning how the user answered it.
//
// Threads: any thread. post_and_wait() blocks its caller until the user has
// answered the notification or it went away, with no time limit, so it
// belongs on a thread of its own. post() blocks only while the desktop takes
// the notification, until its deadline at the latest. set_identity() is
// called once, before the first notification.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mv/result.hpp"
#include "mv/unique_function.hpp"

namespace mv {

// Under which name the program's notifications are posted.
struct NotificationIdentity {
    // The name the desktop shows as the sender.
    std::string app_name;
    // The installed desktop entry (without ".desktop"), which lets the
    // desktop show the program's icon and route a click to it. Nothing when
    // the program does not run from its installed folder: naming an entry
    // then would claim another program's identity.
    std::optional<std::string> desktop_entry;
    // The program's icon, by its name in the icon theme where the installed
    // program laid it out there; nothing else is sent then.
    std::optional<std::string> icon_name;
    // Otherwise the icon's pixels, sent with every notification: 8-bit RGBA
    // rows, top to bottom, of a square `icon_size` wide. None when empty.
    std::vector<unsigned char> icon_rgba;
    int icon_size = 0;
};

struct Notification {
    std::string title;
    std::string body;
};

enum class NotificationResponse {
    // The user clicked the notification (its default action).
    Clicked,
    // It was closed, expired or otherwise went away without a click, or the
    // desktop named it so that no answer could be told as its own.
    Dismissed,
};

class NotificationsPort {
public:
    virtual ~NotificationsPort() = default;

    virtual void set_identity(NotificationIdentity identity) = 0;

    // Posts the notification and waits until the user answers it or it goes
    // away. `posted` is called once, on the calling thread, as soon as the
    // desktop has taken the notification, before the wait for the user
    // begins. Fails, without calling `posted`, when the desktop is absent or
    // refuses the notification; fails after `posted` only when the
    // connection to the desktop breaks off during the wait. An answer of the
    // user belongs to one notification only: where the desktop gave several
    // waiting notifications one name, to the newest of them.
    virtual Result<NotificationResponse> post_and_wait(const Notification& notification,
                                                       UniqueFunction<void()> posted) = 0;

    // Posts the notification without following it: the program never learns
    // what the user did with it. Fails when the desktop is absent, refuses
    // the notification or has not taken it by `deadline`.
    virtual Result<void> post(const Notification& notification, std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace mv
