#pragma once

// The application and its main loop: running and quitting the loop, carrying
// work to the main thread, the links the program was started with, being
// started again by the desktop, and starting anew after an update.
//
// Threads: post(), on_main_thread() and launch_urls() may be called from any
// thread; every other method on the main thread only. Events are delivered
// on the main thread.

#include <string>
#include <vector>

#include "mv/unique_function.hpp"

namespace mv {

// What the application backend reports to the framework.
class ApplicationEvents {
public:
    virtual ~ApplicationEvents() = default;
    // The program was started again, or activated by the desktop.
    virtual void on_reopen() = 0;
    // Links the running program was handed.
    virtual void on_open_urls(std::vector<std::string> urls) = 0;
    // The desktop asks the program to end: a termination or hang-up signal,
    // or the end of the user's session. Delivered from the main loop, never
    // from inside a signal handler.
    virtual void on_end_requested() = 0;
};

class ApplicationPort {
public:
    virtual ~ApplicationPort() = default;

    virtual void set_events(ApplicationEvents* events) = 0;

    // Runs the task on the main thread, later.
    virtual void post(Task task) = 0;
    virtual bool on_main_thread() const = 0;

    // Runs the main loop until quit(); answers the exit code.
    virtual int run() = 0;
    virtual void quit(int code) = 0;

    // Brings the application as a whole forward, where the desktop has such
    // a thing.
    virtual void show_application() = 0;
    // Links the program was started with.
    virtual std::vector<std::string> launch_urls() const = 0;
    // Starts the program anew after the main loop ended.
    virtual void relaunch() = 0;
};

}  // namespace mv
