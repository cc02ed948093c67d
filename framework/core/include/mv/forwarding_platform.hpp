/*
 * Wraps a windows port so that a test or benchmark can override single calls or events while
 * everything else reaches the real port unchanged. Calls go straight to `inner_`. `set_events`
 * puts this object between the inner port and the framework, so each event goes through a
 * protected override on its way to `outer_`. A subclass overrides the one call or event it watches
 * and calls the base method to keep forwarding.
 */
#pragma once

// A windows port that passes every call on to another one and every event
// back to the framework. Tests and benchmarks derive from it to watch or
// time the real backend at one point (the command channel, say) without
// copying the whole port, and put it in place of the backend's windows port:
//
//     Watching watching(*ports.windows);
//     ports.windows = &watching;
//     mv::App app(ports, config);

#include "mv/platform.hpp"

namespace mv {

// WindowEvents is inherited protected, so only this class and its subclasses can use it as an
// event sink, which they do by handing `this` to the inner port.
class ForwardingWindows : public WindowsPort, protected WindowEvents {
public:
    explicit ForwardingWindows(WindowsPort& inner) : inner_(inner) {}

    void set_events(WindowEvents* events) override {
        outer_ = events;
        // The inner port gets this object only while there is a real receiver. Clearing the
        // framework's receiver also clears the inner port's, so no event reaches an override that
        // would call through a null `outer_`.
        inner_.set_events(events ? this : nullptr);
    }
    void prepare_window(const WindowSpec& spec) override { inner_.prepare_window(spec); }
    Result<void> create_window(const WindowSpec& spec) override { return inner_.create_window(spec); }
    bool has_window(const std::string& label) const override { return inner_.has_window(label); }
    std::vector<std::string> window_labels() const override { return inner_.window_labels(); }
    Result<void> show(const std::string& label) override { return inner_.show(label); }
    Result<void> hide(const std::string& label) override { return inner_.hide(label); }
    Result<void> unminimize(const std::string& label) override { return inner_.unminimize(label); }
    Result<void> focus(const std::string& label) override { return inner_.focus(label); }
    Result<bool> is_visible(const std::string& label) const override { return inner_.is_visible(label); }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return inner_.set_title(label, title);
    }
    Result<std::string> title(const std::string& label) const override { return inner_.title(label); }
    Result<void> close(const std::string& label) override { return inner_.close(label); }
    Result<void> destroy(const std::string& label) override { return inner_.destroy(label); }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        return inner_.navigate(label, url);
    }
    Result<void> evaluate_script(const std::string& label, const std::string& script) override {
        return inner_.evaluate_script(label, script);
    }
    Result<WindowGeometry> geometry(const std::string& label) const override { return inner_.geometry(label); }
    Result<WindowFacts> facts(const std::string& label) const override { return inner_.facts(label); }
    Result<std::vector<MonitorFacts>> monitors() const override { return inner_.monitors(); }
    Result<Point> cursor_position() const override { return inner_.cursor_position(); }
    Result<void> toggle_maximize(const std::string& label) override { return inner_.toggle_maximize(label); }
    void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) override {
        inner_.set_default_icon(rgba, width, height);
    }

protected:
    // Each event override passes the framework's answer back unchanged. A subclass that overrides
    // one, such as refusing a close, decides what the inner port sees.
    bool on_close_requested(const std::string& label) override { return outer_->on_close_requested(label); }
    void on_destroyed(const std::string& label) override { outer_->on_destroyed(label); }
    void on_geometry(const std::string& label, const WindowGeometry& g) override { outer_->on_geometry(label, g); }
    bool on_navigation(const std::string& label, const std::string& url) override {
        return outer_->on_navigation(label, url);
    }
    void on_page_load(const std::string& label, const std::string& url, LoadEvent event) override {
        outer_->on_page_load(label, url, event);
    }
    // The call is moved on, so an override that watches IPC must read it before calling this base
    // version.
    void on_ipc(IpcCall call) override { outer_->on_ipc(std::move(call)); }
    bool accepts_invoke_key(const std::optional<std::string>& key) const override {
        return outer_->accepts_invoke_key(key);
    }
    AssetAnswer on_asset(const std::string& url, const std::string& origin) override {
        return outer_->on_asset(url, origin);
    }

    // A borrowed reference: the wrapped port must outlive this wrapper.
    WindowsPort& inner_;
    WindowEvents* outer_ = nullptr;
};

}  // namespace mv
