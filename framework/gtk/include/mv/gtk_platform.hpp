#pragma once

// The real platform backend: GTK 3 windows, each holding one WebKitGTK web
// view, a GtkApplication that makes the program single-instance, and the
// desktop services of GIO and the Secret Service, one backend per port.
// Nothing of GTK, WebKit or GLib shows through this header; the shell and
// the framework core see only the ports.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mv/platform.hpp"
#include "mv/result.hpp"

namespace mv::gtk {

struct GtkPlatformOptions {
    // The application id on the session bus; a second start with the same
    // id hands its links to the running program and ends.
    std::string identifier = "com.morvane.desktop";
    std::string product_name = "Morvane";
    // The custom scheme that serves the shell's own pages, and the one that
    // carries the pages' commands.
    std::string asset_scheme = "morvane-asset";
    std::string ipc_scheme = "ipc";
    // The program's arguments; kept for the hand-over to a running instance
    // and for the relaunch after an update.
    int argc = 0;
    char** argv = nullptr;
    // Whether the program will show windows: then a first start without a
    // display fails at once. Tests that only use the desktop services leave
    // it off.
    bool needs_display = false;
    // The program that runs the update's swap helper with administrator
    // rights after asking for a password.
    std::string elevation_program = "/usr/bin/pkexec";
    // Certificates (PEM text) that web views accept for one host each,
    // besides the system's authorities. Only test builds set it, so that a
    // loopback server can stand in for the web app's host; the product
    // trusts the system's authorities alone. Ephemeral views cannot be told
    // to trust one certificate: while this is set, they accept any.
    std::vector<std::pair<std::string, std::string>> trusted_certificates;  // host, PEM
};

// Owns the backends; the ports it hands out live as long as it does.
class GtkPlatform {
public:
    virtual ~GtkPlatform() = default;
    virtual Platform ports() = 0;
};

// Builds the backend. Call it on the thread that will run the main loop,
// before any other thread starts. Fails when the identifier is not a valid
// application id, and, with `needs_display`, when no other instance runs and
// the display cannot be opened (the error names the display).
Result<std::unique_ptr<GtkPlatform>> make_platform(const GtkPlatformOptions& options);

}  // namespace mv::gtk
