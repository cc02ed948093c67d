#pragma once

// The fake windows: each window is a record of what was done to it.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mv/ports/windows.hpp"

namespace mv::fake {

struct FakeWindow {
    WindowSpec spec;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::string url;
    std::vector<std::string> evaluated;
    WindowGeometry geometry;
    int show_calls = 0;
    // Tells this window from a later one with the same label.
    unsigned long serial = 0;
};

class FakeWindows final : public WindowsPort {
public:
    // Test controls (main thread).
    // A user click on the close button: asks the framework and destroys the
    // window unless it was kept.
    void user_close(const std::string& label);
    WindowEvents& events() { return *events_; }
    FakeWindow* find(const std::string& label);
    // When set, close() hands the close request to this (for instance the
    // fake main loop's post), so that the window goes later, as the
    // desktop's windows do; when unset the window goes at once.
    std::function<void(Task)> close_later;
    // A modal dialog holds the grab: close requests are dropped unseen.
    bool grab_drops_close = false;

    bool fail_next_window = false;
    // The specs of prepare_window, in the order they came.
    std::vector<WindowSpec> prepared;
    bool fail_visibility = false;
    // What the fake desktop reports of its monitors and pointer.
    std::vector<MonitorFacts> monitor_list{
        MonitorFacts{"fake-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1050}, 1.0, true}};
    Point pointer{100, 200};

    // WindowsPort
    void set_events(WindowEvents* events) override { events_ = events; }
    void prepare_window(const WindowSpec& spec) override { prepared.push_back(spec); }
    Result<void> create_window(const WindowSpec& spec) override;
    bool has_window(const std::string& label) const override { return windows_.count(label) != 0; }
    std::vector<std::string> window_labels() const override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<std::string> title(const std::string& label) const override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> evaluate_script(const std::string& label, const std::string& script) override;
    Result<WindowGeometry> geometry(const std::string& label) const override;
    Result<WindowFacts> facts(const std::string& label) const override;
    Result<std::vector<MonitorFacts>> monitors() const override;
    Result<Point> cursor_position() const override { return pointer; }
    Result<void> toggle_maximize(const std::string& label) override;

private:
    const FakeWindow* find(const std::string& label) const;

    WindowEvents* events_ = nullptr;
    std::map<std::string, FakeWindow> windows_;
    unsigned long next_serial_ = 1;
};

}  // namespace mv::fake
