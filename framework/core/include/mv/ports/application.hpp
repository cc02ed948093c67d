#pragma once

// The application and its main loop: running and quitting the loop, carrying
// work to the main thread, the links the program was started with, being
// started again by the desktop, and starting anew after an update.
//
// Threads: post(), on_main_thread() and launch_urls() may be called from any
// thread; every other method on the main thread only. Events are delivered
// on the main thread, except on_links_offered.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mv/unique_function.hpp"

namespace mv {

// Why the running program does not take links another start offers it.
enum class LinkRefusal {
    LinkTooLong,     // one of the links is longer than any link it takes
    TooManyWaiting,  // the links still waiting from earlier hand-overs fill its room
};

// The room that links take while they wait to be handed on. Whoever took
// the links gave it out; it is given back when the last share of the hold
// is let go, so a hold travels with the links until they are done with.
using LinkHold = std::shared_ptr<const void>;

// The answer to links offered: a refusal, or the hold on their room.
struct LinkAdmission {
    std::optional<LinkRefusal> refusal;
    LinkHold hold;
};

// What the application backend reports to the framework.
class ApplicationEvents {
public:
    virtual ~ApplicationEvents() = default;
    // The program was started again, or activated by the desktop.
    virtual void on_reopen() = 0;
    // Links another start offers the running program, asked where the offer
    // arrives and before anything else is done with them, so that the
    // offering start learns at once whether they were taken. Called on any
    // thread, also while the main loop is busy. Refused links are never
    // delivered; taken ones reach on_open_urls with their hold.
    virtual LinkAdmission on_links_offered(const std::vector<std::string>& urls) = 0;
    // Links the running program was handed, with the hold of the room they
    // take (none for links nobody offered, such as those of the first start).
    virtual void on_open_urls(std::vector<std::string> urls, LinkHold hold) = 0;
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
