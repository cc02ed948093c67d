#pragma once

// The platform: the ports a backend offers, one per desktop service. The GTK
// backend implements them for real, the fake backend in memory for tests.
// The shell never sees them; it talks to App.
//
// Each port lives in its own header under mv/ports/ and states there which
// threads may call it. A new service adds one port header there, one member
// here, and one file to each backend. The services still to come take the
// same form: the menu bar (MenuPort, ports/menu.hpp), launch at login
// (LaunchAtLoginPort, ports/launch_at_login.hpp), the browser sign-in
// session (SignInSessionPort, ports/signin_session.hpp).

#include "mv/ports/application.hpp"
#include "mv/ports/desktop.hpp"
#include "mv/ports/dialogs.hpp"
#include "mv/ports/documents.hpp"
#include "mv/ports/installer.hpp"
#include "mv/ports/keyring.hpp"
#include "mv/ports/launch_at_login.hpp"
#include "mv/ports/menu.hpp"
#include "mv/ports/notifications.hpp"
#include "mv/ports/windows.hpp"

namespace mv {

// A bundle of borrowed ports; the backend that handed it out owns them and
// outlives every App built on it. None is ever null. A test or benchmark
// may put a wrapper of its own in place of one port and keep the others.
struct Platform {
    ApplicationPort* application = nullptr;
    WindowsPort* windows = nullptr;
    DesktopPort* desktop = nullptr;
    KeyringPort* keyring = nullptr;
    DialogsPort* dialogs = nullptr;
    DocumentsPort* documents = nullptr;
    InstallerPort* installer = nullptr;
    NotificationsPort* notifications = nullptr;
    MenuPort* menu = nullptr;
    LaunchAtLoginPort* launch_at_login = nullptr;
};

}  // namespace mv
