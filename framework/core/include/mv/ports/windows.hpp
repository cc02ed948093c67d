#pragma once

// Windows, each holding one webview: creating and driving them, the two
// custom schemes their pages use (the shell's own asset origin and the
// command channel), and the icon of windows that set none.
//
// Threads: main thread only. Events are delivered on the main thread, except
// on_asset(), which may come on any thread; a channel call may be answered
// from any thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mv/result.hpp"
#include "mv/unique_function.hpp"
#include "mv/window_facts.hpp"

namespace mv {

enum class LoadEvent { Started, Finished };

// The six remembered states of a window. The size is the page's, as for
// WindowSpec.
struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

struct WindowSpec {
    std::string label;
    std::string url;                 // the address the webview loads first
    std::string title;
    // The page's size and least size, in logical points. A window that
    // shows the menu bar inside itself is made taller by the bar.
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::optional<std::string> parent;     // stays above this window
    std::vector<std::string> init_scripts; // main frame only, at document start
    bool web_client = true;          // gets the global API scripts and the command channel
    bool menu_bar = true;            // shows the application's menu bar, where the desktop puts it in windows
    bool ephemeral = false;          // keeps no website data
    bool native_drag_drop = false;
    bool background_throttling = false;
    std::optional<WindowGeometry> restore;
};

// One call over the command channel, as the backend received it.
struct IpcCall {
    std::string command;
    std::string body;                         // the JSON text the page sent
    std::optional<std::string> origin;        // the engine's Origin header
    std::optional<std::string> invoke_key;    // the key header, if any
    std::string window_label;
    // Exactly one of these is called, once, on any thread: `answer` with a
    // status and a JSON body, or `drop` to end the request as a failed load.
    UniqueFunction<void(int status, std::string body)> answer;
    UniqueFunction<void()> drop;
};

struct AssetAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the windows backend reports to the framework.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // A window was asked to close; answer false to keep it open.
    virtual bool on_close_requested(const std::string& label) = 0;
    virtual void on_destroyed(const std::string& label) = 0;
    virtual void on_geometry(const std::string& label, const WindowGeometry& geometry) = 0;
    // Every navigation of a window's webview, frames included.
    virtual bool on_navigation(const std::string& label, const std::string& url) = 0;
    // Loads of a window's top-level document.
    virtual void on_page_load(const std::string& label, const std::string& url, LoadEvent event) = 0;
    virtual void on_ipc(IpcCall call) = 0;
    // Whether a channel call carrying this key header may be read at all. A
    // backend asks before it reads the body, so a call without the run's key
    // costs nothing however much it sends; the gate checks the key again.
    virtual bool accepts_invoke_key(const std::optional<std::string>& key) const {
        (void)key;
        return true;
    }
    // Any thread.
    virtual AssetAnswer on_asset(const std::string& url, const std::string& origin) = 0;
};

class WindowsPort {
public:
    virtual ~WindowsPort() = default;

    virtual void set_events(WindowEvents* events) = 0;

    // Every call naming a window fails with an error value when no window
    // has that label.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    // Starts loading the page of a window that is about to be created, so
    // that the engine's work overlaps the rest of start-up. No window exists
    // yet; the page's navigations, loads and channel calls already reach
    // the events under the window's label. A later create_window with the same
    // label, address, scripts and data keeping takes the loading view over;
    // one with the same label and anything else drops it and starts afresh.
    // Does nothing where no page can be shown yet, or when a view is already
    // prepared or the label is taken.
    virtual void prepare_window(const WindowSpec& spec) { (void)spec; }
    virtual bool has_window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    virtual Result<void> focus(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) const = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<std::string> title(const std::string& label) const = 0;
    // Asks the window to close, as its close button does: the framework
    // hears of the request and may keep the window. The desktop may handle
    // the request later, and a modal dialog's grab can drop it.
    virtual Result<void> close(const std::string& label) = 0;
    // Destroys the window at once, without a close request that could be
    // refused or dropped; its destroyed event comes before this returns.
    virtual Result<void> destroy(const std::string& label) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    virtual Result<void> evaluate_script(const std::string& label, const std::string& script) = 0;
    virtual Result<WindowGeometry> geometry(const std::string& label) const = 0;
    // What pages may learn of a window and its webview, in physical pixels.
    virtual Result<WindowFacts> facts(const std::string& label) const = 0;
    // The connected monitors; an error when the desktop tells none.
    virtual Result<std::vector<MonitorFacts>> monitors() const = 0;
    // The pointer's position on the desktop, in physical pixels.
    virtual Result<Point> cursor_position() const = 0;
    // Maximises the window, or restores it when it is maximised.
    virtual Result<void> toggle_maximize(const std::string& label) = 0;
    // The icon of windows that set none: 8-bit RGBA rows, top to bottom.
    virtual void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) {
        (void)rgba, (void)width, (void)height;
    }
};

}  // namespace mv
