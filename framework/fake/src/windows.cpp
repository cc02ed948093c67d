/*
 * Keeps windows in a map by label, each with a serial from a counter, and answers window calls
 * from that map. The flags fail_next_window, fail_visibility and grab_drops_close make single
 * calls fail or be dropped, and close_later defers closes. Closing goes through user_close, which
 * asks events_ before erasing the window and reporting it destroyed; destroy skips the asking.
 */
#include "mv/fake/windows.hpp"

namespace mv::fake {

namespace {
Unexpected<std::string> missing(const std::string& label) { return error("no window labelled " + label); }
}  // namespace

void FakeWindows::user_close(const std::string& label) {
    if (!has_window(label)) return;
    // A false answer from on_close_requested keeps the window open and sends no destroy event.
    if (!events_->on_close_requested(label)) return;
    windows_.erase(label);
    events_->on_destroyed(label);
}

FakeWindow* FakeWindows::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindow* FakeWindows::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<void> FakeWindows::create_window(const WindowSpec& spec) {
    if (fail_next_window) {
        // The flag is reset, so only the next creation fails.
        fail_next_window = false;
        return error("the window could not be created");
    }
    if (has_window(spec.label)) return error("a window labelled " + spec.label + " already exists");
    FakeWindow w;
    w.spec = spec;
    // Serials never repeat, so a window rebuilt under an old label gets a new one.
    w.serial = next_serial_++;
    w.title = spec.title;
    w.url = spec.url;
    // Without a restore value, the geometry is built from the spec's width and height.
    w.geometry = spec.restore.value_or(WindowGeometry{spec.width, spec.height, 0, 0, false, true, true, false});
    windows_.emplace(spec.label, std::move(w));
    return {};
}

std::vector<std::string> FakeWindows::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
}

Result<void> FakeWindows::show(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->visible = true;
    ++w->show_calls;
    return {};
}

Result<void> FakeWindows::hide(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->visible = false;
    // A hidden window also loses focus.
    w->focused = false;
    return {};
}

Result<void> FakeWindows::unminimize(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->minimized = false;
    return {};
}

Result<void> FakeWindows::focus(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    // At most one window is focused: every other window is cleared first.
    for (auto& [l, other] : windows_) other.focused = false;
    w->focused = true;
    return {};
}

Result<bool> FakeWindows::is_visible(const std::string& label) const {
    // fail_visibility is checked first, so it fails even for a missing label.
    if (fail_visibility) return error("visibility unknown");
    auto* w = find(label);
    if (!w) return missing(label);
    return w->visible;
}

Result<void> FakeWindows::set_title(const std::string& label, const std::string& title) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->title = title;
    return {};
}

Result<std::string> FakeWindows::title(const std::string& label) const {
    auto* w = find(label);
    if (!w) return missing(label);
    return w->title;
}

Result<void> FakeWindows::close(const std::string& label) {
    if (!has_window(label)) return missing(label);
    // With grab_drops_close the request succeeds and nothing happens.
    if (grab_drops_close) return {};
    if (close_later) {
        // The request belongs to this window, not to one built later under
        // the same label.
        close_later([this, label, serial = find(label)->serial] {
            if (auto* w = find(label); w && w->serial == serial) user_close(label);
        });
        return {};
    }
    user_close(label);
    return {};
}

Result<void> FakeWindows::destroy(const std::string& label) {
    if (!has_window(label)) return missing(label);
    windows_.erase(label);
    events_->on_destroyed(label);
    return {};
}

Result<void> FakeWindows::navigate(const std::string& label, const std::string& url) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->url = url;
    return {};
}

Result<void> FakeWindows::evaluate_script(const std::string& label, const std::string& script) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->evaluated.push_back(script);
    return {};
}

Result<WindowGeometry> FakeWindows::geometry(const std::string& label) const {
    auto* w = find(label);
    if (!w) return missing(label);
    return w->geometry;
}

Result<WindowFacts> FakeWindows::facts(const std::string& label) const {
    auto* w = find(label);
    if (!w) return missing(label);
    WindowFacts f;
    f.title = w->title;
    // The fake frame: a title bar of 30 pixels above the content.
    f.outer_position = {w->geometry.x, w->geometry.y};
    // With geometry 800 by 600 at (10, 20), the outer frame is 800 by 630 at (10, 20) and the
    // content 800 by 600 at (10, 50).
    f.outer_size = {w->geometry.width, w->geometry.height + 30};
    f.inner_position = {w->geometry.x, w->geometry.y + 30};
    f.inner_size = {w->geometry.width, w->geometry.height};
    f.webview_size = f.inner_size;
    f.maximized = w->geometry.maximized;
    f.fullscreen = w->geometry.fullscreen;
    f.decorated = w->geometry.decorated;
    f.minimized = w->minimized;
    f.focused = w->focused;
    f.visible = w->visible;
    // Every window reports the first monitor; with none listed, monitor keeps its default.
    if (!monitor_list.empty()) f.monitor = monitor_list.front();
    return f;
}

Result<std::vector<MonitorFacts>> FakeWindows::monitors() const {
    // An empty list is an error rather than an empty result.
    if (monitor_list.empty()) return error("the desktop tells no monitors");
    return monitor_list;
}

Result<void> FakeWindows::toggle_maximize(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    // Flips only the stored flag; size and position stay as they are.
    w->geometry.maximized = !w->geometry.maximized;
    return {};
}

}  // namespace mv::fake
