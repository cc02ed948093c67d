#pragma once

// An in-memory platform for tests: one fake per service, each with its test
// controls public (fake.windows.find("main"), fake.keyring.fails = true),
// and the bundle of their ports for App. The test thread is the main
// thread.

#include "mv/fake/application.hpp"
#include "mv/fake/desktop.hpp"
#include "mv/fake/dialogs.hpp"
#include "mv/fake/documents.hpp"
#include "mv/fake/installer.hpp"
#include "mv/fake/keyring.hpp"
#include "mv/fake/launch_at_login.hpp"
#include "mv/fake/menu.hpp"
#include "mv/fake/notifications.hpp"
#include "mv/fake/windows.hpp"
#include "mv/platform.hpp"

namespace mv::fake {

struct FakePlatform {
    FakeApplication application;
    FakeWindows windows;
    FakeDesktop desktop;
    FakeKeyring keyring;
    FakeDialogs dialogs;
    FakeDocuments documents;
    FakeInstaller installer;
    FakeNotifications notifications;
    FakeMenu menu;
    FakeLaunchAtLogin launch_at_login;

    Platform ports() {
        return {.application = &application,
                .windows = &windows,
                .desktop = &desktop,
                .keyring = &keyring,
                .dialogs = &dialogs,
                .documents = &documents,
                .installer = &installer,
                .notifications = &notifications,
                .menu = &menu,
                .launch_at_login = &launch_at_login};
    }
};

}  // namespace mv::fake
