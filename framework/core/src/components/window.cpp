// The "window" and "webview" components: what a page may ask about the
// application's windows, their webviews and the monitors. Each window holds
// exactly one webview of the same label.

#include "components/arguments.hpp"
#include "components/core_components.hpp"
#include "mv/app.hpp"

namespace mv::core {

namespace {

namespace args = component_args;

void answer(ComponentCall& call, Json value) { std::move(call.responder).resolve(std::move(value)); }
void fail(ComponentCall& call, std::string text) { std::move(call.responder).reject(std::move(text)); }

// Points are sent as {"x","y"} and sizes as {"width","height"}.
Json point_json(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const Size& s) { return Json{{"width", s.width}, {"height", s.height}}; }

// A monitor with no name sends null. The work area nests its own position and size, and the keys
// are camel case as the page expects.
Json monitor_json(const MonitorFacts& m) {
    return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
                {"position", point_json(m.position)},
                {"size", size_json(m.size)},
                {"workArea", Json{{"position", point_json(m.work_position)}, {"size", size_json(m.work_size)}}},
                {"scaleFactor", m.scale_factor}};
}

Json optional_monitor_json(const std::optional<MonitorFacts>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// The window a query is about: the one named by "label", else the caller's.
Result<std::string> target_label(const ComponentCall& call) {
    // An absent or null label means the calling window. A label that is present but not a string
    // is refused with the wrong-type text.
    auto label = args::optional_text(call, "label");
    if (!label) return unexpected(label.error());
    return label->value_or(call.window_label);
}

// A window query: looks the window's facts up and answers what `pick`
// makes of them.
template <class Pick>
ComponentHandler query(Pick pick) {
    // Every window-fact command shares this lookup and failure path. A window_facts error, such as
    // an unknown label, reaches the page unchanged. pick is copied into the handler.
    return [pick](App& app, ComponentCall& call) {
        auto label = target_label(call);
        if (!label) return fail(call, label.error());
        auto facts = app.window_facts(*label);
        if (!facts) return fail(call, facts.error());
        answer(call, pick(*facts));
    };
}

template <class Pick>
ComponentHandler monitors_query(Pick pick) {
    // The same pattern as query, for the monitor list, which needs no label.
    return [pick](App& app, ComponentCall& call) {
        auto monitors = app.monitors();
        if (!monitors) return fail(call, monitors.error());
        answer(call, pick(*monitors));
    };
}

Result<int> coordinate(const ComponentCall& call, const std::string& key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return error(args::missing(call, key));
    // Must be an integer within 32 bits: 1.5, "3" and 2147483648 are refused with the wrong-type
    // text.
    if (!it->is_number_integer() || it->get<std::int64_t>() < INT32_MIN || it->get<std::int64_t>() > INT32_MAX)
        return error(args::wrong_type(call, key, *it, "a whole number of pixels"));
    // The range was checked above, so this cast keeps the value.
    return static_cast<int>(it->get<std::int64_t>());
}

// Half-open bounds: the left and top edges belong to the monitor, the right and bottom edges do
// not. For a monitor at x 0 with width 1920, x 1919 is inside and x 1920 is not. The sums are
// taken in long long so that position plus size cannot overflow int.
bool contains(const MonitorFacts& m, int x, int y) {
    return x >= m.position.x && y >= m.position.y && static_cast<long long>(x) < static_cast<long long>(m.position.x) + m.size.width &&
           static_cast<long long>(y) < static_cast<long long>(m.position.y) + m.size.height;
}

// Mobile platforms' notions with no counterpart on this desktop.
ComponentHandler unavailable(std::string command) {
    // Gives its own "not available on this platform" text, unlike the not-supported refusal used
    // for the lists below.
    return [command](App&, ComponentCall& call) {
        fail(call, "Command plugin:window|" + command + " is not available on this platform");
    };
}

}  // namespace

Component window_component() {
    Component c{"window", {}};
    auto& cmd = c.commands;
    // Each query answers about the window named by "label", or about the caller's own window.
    cmd["title"] = query([](const WindowFacts& f) { return Json(f.title); });
    cmd["inner_position"] = query([](const WindowFacts& f) { return point_json(f.inner_position); });
    cmd["outer_position"] = query([](const WindowFacts& f) { return point_json(f.outer_position); });
    cmd["inner_size"] = query([](const WindowFacts& f) { return size_json(f.inner_size); });
    cmd["outer_size"] = query([](const WindowFacts& f) { return size_json(f.outer_size); });
    cmd["scale_factor"] = query([](const WindowFacts& f) { return Json(f.scale_factor); });
    cmd["is_maximized"] = query([](const WindowFacts& f) { return Json(f.maximized); });
    cmd["is_minimized"] = query([](const WindowFacts& f) { return Json(f.minimized); });
    cmd["is_fullscreen"] = query([](const WindowFacts& f) { return Json(f.fullscreen); });
    cmd["is_focused"] = query([](const WindowFacts& f) { return Json(f.focused); });
    cmd["is_visible"] = query([](const WindowFacts& f) { return Json(f.visible); });
    cmd["is_decorated"] = query([](const WindowFacts& f) { return Json(f.decorated); });
    cmd["is_resizable"] = query([](const WindowFacts& f) { return Json(f.resizable); });
    cmd["is_closable"] = query([](const WindowFacts& f) { return Json(f.closable); });
    cmd["is_maximizable"] = query([](const WindowFacts& f) { return Json(f.maximizable); });
    cmd["is_minimizable"] = query([](const WindowFacts& f) { return Json(f.minimizable); });
    cmd["is_always_on_top"] = query([](const WindowFacts& f) { return Json(f.always_on_top); });
    cmd["is_enabled"] = query([](const WindowFacts& f) { return Json(f.enabled); });
    // Light and Dark become strings; any other theme value becomes null.
    cmd["theme"] = query([](const WindowFacts& f) {
        switch (f.theme) {
        case Theme::Light:
            return Json("light");
        case Theme::Dark:
            return Json("dark");
        }
        return Json(nullptr);
    });
    // Null when the window's facts carry no monitor.
    cmd["current_monitor"] = query([](const WindowFacts& f) { return optional_monitor_json(f.monitor); });
    cmd["available_monitors"] = monitors_query([](const std::vector<MonitorFacts>& all) {
        Json out = Json::array();
        for (const auto& m : all) out.push_back(monitor_json(m));
        return out;
    });
    cmd["primary_monitor"] = monitors_query([](const std::vector<MonitorFacts>& all) {
        // The first monitor marked primary is answered; if none is marked, the answer is null.
        for (const auto& m : all)
            if (m.primary) return monitor_json(m);
        return Json(nullptr);
    });
    // Both coordinates are checked before the monitors are asked for. The first monitor that
    // contains the point answers, and a point on no monitor, such as one in a gap between screens,
    // gets null.
    cmd["monitor_from_point"] = [](App& app, ComponentCall& call) {
        auto x = coordinate(call, "x");
        if (!x) return fail(call, x.error());
        auto y = coordinate(call, "y");
        if (!y) return fail(call, y.error());
        auto monitors = app.monitors();
        if (!monitors) return fail(call, monitors.error());
        for (const auto& m : *monitors)
            if (contains(m, *x, *y)) return answer(call, monitor_json(m));
        answer(call, nullptr);
    };
    cmd["cursor_position"] = [](App& app, ComponentCall& call) {
        auto at = app.cursor_position();
        if (!at) return fail(call, at.error());
        answer(call, point_json(*at));
    };
    // Answers every window label as a JSON array; unlike the queries, there is no failure path
    // here.
    cmd["get_all_windows"] = [](App& app, ComponentCall& call) { answer(call, app.window_labels()); };
    // Carried out for pages, unlike toggle_maximize below. It takes the same optional label as the
    // queries, and an error from toggle_maximize reaches the page unchanged.
    cmd["internal_toggle_maximize"] = [](App& app, ComponentCall& call) {
        auto label = target_label(call);
        if (!label) return fail(call, label.error());
        auto done = app.toggle_maximize(*label);
        if (!done) return fail(call, done.error());
        answer(call, nullptr);
    };
    // These two give the not-available text, not the not-supported text.
    cmd["activity_name"] = unavailable("activity_name");
    cmd["scene_identifier"] = unavailable("scene_identifier");
    // Each name listed here is registered, so the page gets the not-supported refusal for it
    // rather than an unknown-command answer.
    for (const char* command :
         {"create", "close", "destroy", "show", "hide", "center", "set_focus", "minimize", "maximize", "unminimize",
          "unmaximize", "toggle_maximize", "start_dragging", "start_resize_dragging", "request_user_attention",
          "set_title", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position",
          "set_decorations", "set_shadow", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
          "set_cursor_visible", "set_ignore_cursor_events", "set_icon", "set_badge_count", "set_badge_label",
          "set_overlay_icon", "set_progress_bar", "set_effects", "set_theme", "set_always_on_top",
          "set_always_on_bottom", "set_closable", "set_content_protected", "set_enabled", "set_focusable",
          "set_fullscreen", "set_simple_fullscreen", "set_maximizable", "set_minimizable", "set_resizable",
          "set_skip_taskbar", "set_title_bar_style", "set_visible_on_all_workspaces", "set_background_color",
          "set_traffic_light_position"}) {
        // Changing windows is the application's own business: no page is
        // granted these, and this build does not carry them out for pages.
        cmd[command] = [command = std::string(command)](App&, ComponentCall& call) {
            fail(call, not_supported("window", command));
        };
    }
    return c;
}

Component webview_component() {
    Component c{"webview", {}};
    auto& cmd = c.commands;
    // Both keys carry the window's label, since each webview shares the label of its window.
    cmd["get_all_webviews"] = [](App& app, ComponentCall& call) {
        Json out = Json::array();
        for (const auto& label : app.window_labels()) out.push_back(Json{{"label", label}, {"windowLabel", label}});
        answer(call, out);
    };
    // Read from the window facts through the same label lookup as the window queries.
    cmd["webview_position"] = query([](const WindowFacts& f) { return point_json(f.webview_position); });
    cmd["webview_size"] = query([](const WindowFacts& f) { return size_json(f.webview_size); });
    // As in the window component, each listed name is registered only to answer the not-supported
    // refusal.
    for (const char* command :
         {"internal_toggle_devtools", "create_webview", "create_webview_window", "webview_close", "webview_show",
          "webview_hide", "set_webview_position", "set_webview_size", "set_webview_focus", "set_webview_zoom",
          "reparent", "print", "set_webview_background_color", "set_webview_auto_resize", "clear_all_browsing_data"}) {
        // The developer tools stay shut in this build, and changing webviews
        // is the application's own business.
        cmd[command] = [command = std::string(command)](App&, ComponentCall& call) {
            fail(call, not_supported("webview", command));
        };
    }
    return c;
}

}  // namespace mv::core
