// The dialogs backend on a real display: each dialog stays above the window
// that asked for it, and the save dialog opens in the user's download folder
// and then in the folder chosen last.
//
// Needs an X display and a session bus; without DISPLAY it reports a skip.
// Run: xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 ./gtk_dialog_windows_test

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "mv/gtk_platform.hpp"
#include "mv/watchdog.hpp"
#include "windows.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int skip_exit_code = 77;
// Only a guard against a hang.
constexpr auto time_limit = std::chrono::seconds(60);

struct Check {
    int failures = 0;
    void operator()(bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        if (!ok) ++failures;
    }
};

// Runs the main loop until `done` holds or ten seconds have passed.
bool spin_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The shown dialog of this type, or null.
GtkWindow* shown_dialog(GType type) {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

GtkWindow* wait_for_dialog(GType type) {
    GtkWindow* dialog = nullptr;
    spin_until([&] { return (dialog = shown_dialog(type)) != nullptr; });
    return dialog;
}

std::string current_folder(GtkWindow* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    std::string text = folder ? folder : "";
    g_free(folder);
    return text;
}

// The folder a file chooser shows, once it has loaded one.
std::string shown_folder(GtkWindow* chooser) {
    spin_until([&] { return !current_folder(chooser).empty(); });
    return current_folder(chooser);
}

using SaveChoice = std::optional<mv::Result<std::string>>;

void run(mv::Platform ports, mv::gtk::WindowsBackend& windows, const fs::path& home, Check& check) {
    mv::WindowSpec spec;
    spec.label = "main";
    spec.url = "about:blank";
    spec.title = "Dialoge";
    spec.web_client = false;
    check(bool(windows.create_window(spec)), "the window that asks is built");
    GtkWindow* main = windows.gtk_window("main");

    // The first save dialog of the run: above the window, in the downloads.
    std::optional<SaveChoice> first;
    ports.dialogs->save_dialog("partie.pgn", std::string("main"), [&](SaveChoice c) { first = std::move(c); });
    GtkWindow* chooser = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    check(chooser != nullptr, "the save dialog is shown");
    if (!chooser) return;
    check(gtk_window_get_transient_for(chooser) == main, "the save dialog stays above the window that asked");
    const std::string first_folder = shown_folder(chooser);
    check(first_folder == (home / "Heruntergeladen").string(),
          "the first save dialog opens in the download folder (shows \"" + first_folder + "\")");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), (home / "Partien").c_str());
    spin_until([&] { return current_folder(chooser) == (home / "Partien").string(); });
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    check(spin_until([&] { return first.has_value(); }), "the choice is answered");
    check(first && *first && **first && ***first == (home / "Partien" / "partie.pgn").string(),
          "the chosen path is answered");

    // The next one opens where the user saved last.
    std::optional<SaveChoice> second;
    ports.dialogs->save_dialog("partie.pgn", std::string("main"), [&](SaveChoice c) { second = std::move(c); });
    spin_until([&] { return shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG) != chooser; });
    chooser = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    const std::string next_folder = chooser ? shown_folder(chooser) : "";
    check(next_folder == (home / "Partien").string(),
          "the next save dialog opens in the folder chosen last (shows \"" + next_folder + "\")");
    if (chooser) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    check(spin_until([&] { return second.has_value(); }) && !*second, "a cancelled dialog answers nothing");

    // A message dialog above its window.
    std::optional<std::optional<std::string>> pressed;
    mv::MessageDialog message{mv::MessageKind::Info, "Titel", "Text", "OK", std::nullopt, std::string("main")};
    ports.dialogs->message_dialog(message, [&](std::optional<std::string> p) { pressed = std::move(p); });
    GtkWindow* shown = wait_for_dialog(GTK_TYPE_MESSAGE_DIALOG);
    check(shown && gtk_window_get_transient_for(shown) == main, "the message dialog stays above its window");
    if (shown) gtk_dialog_response(GTK_DIALOG(shown), 1);
    check(spin_until([&] { return pressed.has_value(); }) && *pressed == "OK", "the pressed button is answered");

    // A window that is gone leaves the dialog on its own.
    std::optional<SaveChoice> orphan;
    ports.dialogs->save_dialog("x.txt", std::string("w-weg"), [&](SaveChoice c) { orphan = std::move(c); });
    chooser = wait_for_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    check(chooser && gtk_window_get_transient_for(chooser) == nullptr, "without its window a dialog has no parent");
    if (chooser) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    spin_until([&] { return orphan.has_value(); });
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::puts("skipped: no X display (DISPLAY is not set)");
        return skip_exit_code;
    }
    // A fresh home whose desktop names its own download folder; GLib reads
    // it once, so this comes first.
    std::string scratch_template = (fs::temp_directory_path() / "mv-gtk-dialogs-XXXXXX").string();
    if (!mkdtemp(scratch_template.data())) return 1;
    const fs::path home = scratch_template;
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Heruntergeladen");
    fs::create_directories(home / "Partien");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // The process's own folder is where a dialog without a start folder
    // would open; it is neither of the expected ones.
    fs::current_path(fs::temp_directory_path());

    Check check;
    {
        mv::Watchdog watchdog("gtk_dialog_windows_test", time_limit);
        mv::gtk::GtkPlatformOptions options;
        options.identifier = "com.morvane.desktop.dialogs";
        options.argc = argc;
        options.argv = argv;
        options.needs_display = true;
        auto platform = mv::gtk::make_platform(options);
        if (!platform) {
            std::printf("FAIL no platform: %s\n", platform.error().c_str());
            return 1;
        }
        mv::Platform ports = (*platform)->ports();
        auto* windows = dynamic_cast<mv::gtk::WindowsBackend*>(ports.windows);
        if (!windows) return 1;
        ports.application->post([&] {
            run(ports, *windows, home, check);
            ports.application->quit(0);
        });
        ports.application->run();
    }
    fs::remove_all(home);
    std::printf("%d failure(s)\n", check.failures);
    return check.failures == 0 ? 0 : 1;
}
