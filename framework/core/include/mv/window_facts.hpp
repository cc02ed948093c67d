#pragma once

// What the framework can tell a page about its windows, webviews and
// monitors. Positions and sizes are in physical pixels; positions are on the
// desktop, except a webview's, which is inside its window.

#include <optional>
#include <string>

namespace mv {

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

struct MonitorFacts {
    std::optional<std::string> name;   // the connector or model, when the desktop tells it
    Point position;
    Size size;
    Point work_position;               // the part that panels and docks leave free
    Size work_size;
    double scale_factor = 1.0;
    bool primary = false;
};

enum class Theme { Light, Dark };

struct WindowFacts {
    std::string title;
    Point inner_position;   // the content area, without the frame
    Size inner_size;
    Point outer_position;   // the whole window, frame included
    Size outer_size;
    double scale_factor = 1.0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool visible = false;
    bool decorated = true;
    bool resizable = true;
    bool closable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    bool enabled = true;
    Theme theme = Theme::Light;
    std::optional<MonitorFacts> monitor;   // the one showing most of the window
    Point webview_position;
    Size webview_size;
};

}  // namespace mv
