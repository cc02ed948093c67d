#pragma once

// The application backend: a GtkApplication that owns the main loop and
// makes the program single-instance. A second start hands its links to the
// running program over the session bus and ends.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "mv/gtk_platform.hpp"
#include "mv/ports/application.hpp"

namespace mv::gtk {

class ApplicationBackend final : public ApplicationPort {
public:
    explicit ApplicationBackend(const GtkPlatformOptions& options);
    ~ApplicationBackend() override;
    ApplicationBackend(const ApplicationBackend&) = delete;
    ApplicationBackend& operator=(const ApplicationBackend&) = delete;

    void set_events(ApplicationEvents* events) override;
    void post(Task task) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run() override;
    void quit(int code) override;
    void show_application() override;
    std::vector<std::string> launch_urls() const override;
    void relaunch() override;

    // The other backends build their windows on this application.
    GtkApplication* gtk_application() const { return app_.get(); }
    std::thread::id main_thread() const { return main_thread_; }

    // The links the bus's thread took out of Open calls, until the main
    // thread's open handler takes them.
    struct LinkInbox;

private:
    void launch(std::vector<std::string> urls);
    // The program's arguments as exec and GApplication take them, ending in null.
    std::vector<char*> argv_pointers();
    void release_bus_name();

    // Takes the links out of the Open calls that reach the running program
    // on the bus, before GApplication turns each into a file object on the
    // main thread; see application.cpp.
    void take_links_off_the_bus();

    static void on_startup(GApplication* app, gpointer self) noexcept;
    static void on_activate(GApplication* app, gpointer self) noexcept;
    static void on_open(GApplication* app, GFile** files, gint count, gchar* hint, gpointer self) noexcept;
    static gboolean on_end_signal(gpointer self) noexcept;
    static void on_query_end(GtkApplication* app, gpointer self) noexcept;
    void end_requested();

    std::string identifier_;
    std::vector<std::string> argv_;
    std::thread::id main_thread_;
    std::optional<std::filesystem::path> executable_at_start_;
    std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();

    GObjectPtr<GtkApplication> app_;
    std::vector<gulong> app_handlers_;
    // The main-loop sources that turn SIGTERM and SIGHUP into exit requests.
    std::vector<guint> signal_sources_;
    GObjectPtr<GDBusConnection> session_bus_;  // none without a session bus
    // Shared with the bus's filter.
    std::shared_ptr<LinkInbox> link_inbox_;
    GObjectPtr<GDBusConnection> filtered_bus_;
    guint link_filter_ = 0;

    ApplicationEvents* events_ = nullptr;
    int exit_code_ = 0;
    bool quit_requested_ = false;

    // Tasks posted before the launch wait here: until the first start has
    // been told apart from a hand-over to a running instance, nothing of the
    // framework may run (a hand-over must end without opening a window).
    mutable std::mutex launch_mutex_;
    bool launched_ = false;
    std::vector<Task> before_launch_;
    std::vector<std::string> launch_urls_;
};

}  // namespace mv::gtk
