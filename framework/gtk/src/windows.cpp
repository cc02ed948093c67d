#include "windows.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <optional>

#include "menu.hpp"
#include "mv/window_state.hpp"
#include "signals.hpp"

namespace mv::gtk {

namespace {

ScreenArea work_area(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return ScreenArea{area.x, area.y, area.width, area.height};
}

// The work area of the monitor a remembered window lands on: of the monitors
// connected now, the one that holds the largest part of it. The sums are
// taken in 64 bits, as a damaged or hostile file may hold any int.
std::optional<ScreenArea> landing_monitor(const WindowGeometry& saved) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::optional<ScreenArea> best;
    long long best_overlap = 0;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        const ScreenArea area = work_area(monitor);
        const long long left = std::max<long long>(saved.x, area.x);
        const long long top = std::max<long long>(saved.y, area.y);
        const long long right = std::min<long long>(0LL + saved.x + saved.width, 0LL + area.x + area.width);
        const long long bottom = std::min<long long>(0LL + saved.y + saved.height, 0LL + area.y + area.height);
        if (right <= left || bottom <= top) continue;
        const long long overlap = (right - left) * (bottom - top);
        if (overlap > best_overlap) {
            best_overlap = overlap;
            best = area;
        }
    }
    return best;
}

// The work area of the primary monitor, or of the first where none is
// primary.
std::optional<ScreenArea> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    return work_area(monitor);
}

// A height grown by the menu bar, without passing the int range that a
// damaged or hostile window-state file may already touch.
int with_menu_bar(int height, int menu_bar) {
    return static_cast<int>(std::min<long long>(INT_MAX, 0LL + height + menu_bar));
}

// Where a shown window sits: its frame, the window manager's included, and
// the work area of the monitor it is on. Nothing before the window is on
// the screen with its frame.
struct Placement {
    Size frame;
    ScreenArea area;
};

std::optional<Placement> placement_of(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // Until the window is shown in full its frame can read as a single
    // pixel; a frame smaller than the window it holds is not known yet.
    if (frame.width < gdk_window_get_width(gdk) || frame.height < gdk_window_get_height(gdk)) return std::nullopt;
    // Off every monitor no work area holds the window.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk);
    return Placement{Size{frame.width, frame.height}, monitor ? work_area(monitor) : ScreenArea{}};
}

// GDK measures in logical units; pages are told physical pixels.
Point scaled(int x, int y, int scale) { return Point{x * scale, y * scale}; }
Size scaled_size(int width, int height, int scale) { return Size{width * scale, height * scale}; }

MonitorFacts monitor_facts(GdkMonitor* monitor) {
    MonitorFacts m;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    m.position = scaled(area.x, area.y, scale);
    m.size = scaled_size(area.width, area.height, scale);
    gdk_monitor_get_workarea(monitor, &area);
    m.work_position = scaled(area.x, area.y, scale);
    m.work_size = scaled_size(area.width, area.height, scale);
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = std::string(model);
    m.scale_factor = scale;
    m.primary = gdk_monitor_is_primary(monitor) != FALSE;
    return m;
}

// The desktop's colour scheme as the window's settings carry it: a
// preference for the dark variant, or a theme whose name says it is dark.
Theme theme_of(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    if (!settings) return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    bool dark = prefer_dark != FALSE;
    if (name) {
        gchar* lower = g_ascii_strdown(name, -1);
        dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
        g_free(lower);
        g_free(name);
    }
    return dark ? Theme::Dark : Theme::Light;
}

}  // namespace

WindowsBackend::WindowsBackend(const GtkPlatformOptions& options, ApplicationBackend& application,
                               DesktopBackend& desktop)
    : options_(options), application_(application), desktop_(desktop),
      asset_origin_(options.asset_scheme + "://localhost") {}

WindowsBackend::~WindowsBackend() {
    lifeline_->alive.store(false);
    for (auto* data : scheme_data_) data->backend = nullptr;
    // The framework is gone by now; windows that are still open are closed
    // without reporting to it.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) {
        disconnect(*window);
        gtk_widget_destroy(GTK_WIDGET(window->window.get()));
    }
    windows.clear();
    if (prepared_) disconnect(*prepared_);
    prepared_.reset();
    context_.reset();
}

GObjectPtr<WebKitWebView> WindowsBackend::make_view(const WindowSpec& spec) {
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Only documents of the asset origin receive the scripts: a foreign
    // top-level document must never see the global API or the invoke key.
    const std::string allowed = asset_origin_ + "/*";
    const gchar* const allow_list[] = {allowed.c_str(), nullptr};
    for (const auto& source : spec.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    // The options for native drag and drop and background throttling need
    // nothing here: GTK installs no drag-and-drop handler of its own on the
    // web view, and WebKitGTK offers no switch for throttling hidden pages.
    auto view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content.get(),
                     "is-ephemeral", spec.ephemeral ? TRUE : FALSE, nullptr)));
    if (spec.ephemeral && !options_.trusted_certificates.empty()) {
        // Test builds only: a certificate is trusted per website data
        // session, and an ephemeral view has a session of its own that the
        // engine offers no way to trust one certificate in. There the test's
        // stand-in server is reached by accepting any certificate.
        webkit_website_data_manager_set_tls_errors_policy(webkit_web_view_get_website_data_manager(view.get()),
                                                          WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    }
    return view;
}

std::unique_ptr<WindowsBackend::NativeWindow> WindowsBackend::make_native(const WindowSpec& spec) {
    auto native = std::make_unique<NativeWindow>();
    native->label = spec.label;
    native->view = make_view(spec);
    native->view_handlers.push_back(connect(native->view.get(), "decide-policy", &on_decide_policy, this));
    native->view_handlers.push_back(connect(native->view.get(), "load-changed", &on_load_changed, this));
    return native;
}

void WindowsBackend::prepare_window(const WindowSpec& spec) {
    assert(application_.on_main_thread());
    // A web view needs GTK and its display; a start that only hands its
    // links to the running program has neither, and shows no page.
    if (!gdk_display_get_default() || prepared_ || has_window(spec.label)) return;
    prepared_ = make_native(spec);
    prepared_spec_ = spec;
    webkit_web_view_load_uri(prepared_->view.get(), spec.url.c_str());
}

std::unique_ptr<WindowsBackend::NativeWindow> WindowsBackend::take_prepared(const WindowSpec& spec) {
    if (!prepared_ || prepared_->label != spec.label) return nullptr;
    std::unique_ptr<NativeWindow> native = std::move(prepared_);
    const bool same = spec.url == prepared_spec_.url && spec.init_scripts == prepared_spec_.init_scripts &&
                      spec.ephemeral == prepared_spec_.ephemeral;
    prepared_spec_ = {};
    if (same) return native;
    // A view made for another page is not used: its scripts or address
    // would be wrong for this window.
    disconnect(*native);
    return nullptr;
}

Result<void> WindowsBackend::create_window(const WindowSpec& spec) {
    assert(application_.on_main_thread());
    if (has_window(spec.label)) return error("a window labelled " + spec.label + " already exists");

    // A view prepared for this very window has been loading its page since
    // before the application ran; the window takes it over as it is.
    std::unique_ptr<NativeWindow> native = take_prepared(spec);
    const bool loading = native != nullptr;
    if (!native) native = make_native(spec);
    WebKitWebView* view = native->view.get();
    auto window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application_.gtk_application())));

    gtk_window_set_title(window.get(), spec.title.c_str());

    // Only the application's own windows show its menu bar. It sits inside
    // the window, above the page, so such a window is made taller by the
    // bar: the sizes asked for are the page's.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window.get()), spec.menu_bar ? TRUE : FALSE);
    native->menu_bar = spec.menu_bar ? shown_menubar_height(application_.gtk_application()) : 0;
    const int min_height = spec.min_height > 0 ? with_menu_bar(spec.min_height, native->menu_bar) : 0;

    // The window is held to the monitor it lands on: no larger than that
    // monitor's work area, and moved back onto it where it would stick out.
    // A new window, and a remembered one that lands on no monitor connected
    // now, keep a size that fits the primary monitor and are placed by the
    // window manager, so a window saved on a detached screen does not open
    // out of reach.
    const std::optional<WindowGeometry>& restore = spec.restore;
    const int page_width = std::max({restore ? restore->width : spec.width, spec.min_width, 1});
    const int page_height = std::max({restore ? restore->height : spec.height, spec.min_height, 1});
    WindowGeometry outer;
    outer.width = page_width;
    outer.height = with_menu_bar(page_height, native->menu_bar);
    std::optional<ScreenArea> landing;
    if (restore) {
        outer.x = restore->x;
        outer.y = restore->y;
        landing = landing_monitor(outer);
    }
    if (auto area = landing ? landing : primary_monitor())
        outer = fit_to_monitor(outer, *area, spec.min_width, min_height);
    gtk_window_set_default_size(window.get(), outer.width, outer.height);
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = min_height;
        gtk_window_set_geometry_hints(window.get(), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The size the window was given, which a screen that holds it smaller
    // does not change (see current_geometry).
    native->normal.width = page_width;
    native->normal.height = page_height;

    if (spec.parent) {
        if (NativeWindow* parent = find(*spec.parent)) gtk_window_set_transient_for(window.get(), parent->window.get());
    }

    if (restore) {
        if (landing) {
            gtk_window_move(window.get(), outer.x, outer.y);
            native->normal.x = outer.x;
            native->normal.y = outer.y;
        }
        gtk_window_set_decorated(window.get(), restore->decorated ? TRUE : FALSE);
        if (restore->maximized) gtk_window_maximize(window.get());
        if (restore->fullscreen) gtk_window_fullscreen(window.get());
        // A window is never restored hidden: the user could not reach it.
    }

    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));

    GtkWidget* widget = GTK_WIDGET(window.get());
    native->window_handlers.push_back(connect(widget, "delete-event", &on_delete_event, this));
    native->window_handlers.push_back(connect(widget, "destroy", &on_destroy, this));
    native->window_handlers.push_back(connect(widget, "configure-event", &on_configure, this, Stage::AfterDefault));
    native->window_handlers.push_back(
        connect(widget, "window-state-event", &on_window_state, this, Stage::AfterDefault));

    native->window = std::move(window);
    NativeWindow& entry = *native;
    windows_.emplace(spec.label, std::move(native));

    if (!loading) webkit_web_view_load_uri(entry.view.get(), spec.url.c_str());
    gtk_widget_show(GTK_WIDGET(entry.view.get()));
    gtk_widget_show(GTK_WIDGET(entry.window.get()));
    gtk_window_present(entry.window.get());
    return {};
}

GtkWindow* WindowsBackend::gtk_window(const std::string& label) const {
    NativeWindow* window = find(label);
    return window ? window->window.get() : nullptr;
}

std::vector<std::string> WindowsBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

WindowsBackend::NativeWindow* WindowsBackend::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowsBackend::NativeWindow* WindowsBackend::find_by_widget(GtkWidget* widget) const {
    for (const auto& [label, window] : windows_)
        if (GTK_WIDGET(window->window.get()) == widget) return window.get();
    return nullptr;
}

WindowsBackend::NativeWindow* WindowsBackend::find_by_view(WebKitWebView* view) const {
    if (!view) return nullptr;
    for (const auto& [label, window] : windows_)
        if (window->view.get() == view) return window.get();
    // A prepared view answers for the window it will become: its page's
    // navigations and loads go through the same hooks.
    if (prepared_ && prepared_->view.get() == view) return prepared_.get();
    return nullptr;
}

WebKitWebView* WindowsBackend::find_view(const std::string& label) const {
    if (NativeWindow* window = find(label)) return window->view.get();
    if (prepared_ && prepared_->label == label) return prepared_->view.get();
    return nullptr;
}

Result<WindowsBackend::NativeWindow*> WindowsBackend::require(const std::string& label) const {
    assert(application_.on_main_thread());
    if (NativeWindow* window = find(label)) return window;
    return error("no window labelled " + label);
}

void WindowsBackend::disconnect(NativeWindow& window) {
    disconnect_all(window.window.get(), window.window_handlers);
    disconnect_all(window.view.get(), window.view_handlers);
}

Result<void> WindowsBackend::show(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_widget_show(GTK_WIDGET((*window)->window.get()));
    gtk_window_present((*window)->window.get());
    return {};
}

Result<void> WindowsBackend::hide(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_widget_hide(GTK_WIDGET((*window)->window.get()));
    return {};
}

Result<void> WindowsBackend::unminimize(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_deiconify((*window)->window.get());
    return {};
}

Result<void> WindowsBackend::focus(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_present((*window)->window.get());
    return {};
}

Result<bool> WindowsBackend::is_visible(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    return gtk_widget_get_visible(GTK_WIDGET((*window)->window.get())) != FALSE;
}

Result<void> WindowsBackend::set_title(const std::string& label, const std::string& title) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    gtk_window_set_title((*window)->window.get(), title.c_str());
    return {};
}

Result<std::string> WindowsBackend::title(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    const gchar* text = gtk_window_get_title((*window)->window.get());
    return std::string(text ? text : "");
}

Result<void> WindowsBackend::close(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    // Goes through the close request, like the user's click on the close
    // button, so the framework can keep the window.
    gtk_window_close((*window)->window.get());
    return {};
}

Result<void> WindowsBackend::destroy(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    // The destroy signal runs before this returns, and with it on_destroy,
    // which reports the window gone; no grab or close handler is asked.
    gtk_widget_destroy(GTK_WIDGET((*window)->window.get()));
    return {};
}

Result<void> WindowsBackend::navigate(const std::string& label, const std::string& url) {
    assert(application_.on_main_thread());
    WebKitWebView* view = find_view(label);
    if (!view) return error("no window labelled " + label);
    webkit_web_view_load_uri(view, url.c_str());
    return {};
}

Result<void> WindowsBackend::evaluate_script(const std::string& label, const std::string& script) {
    assert(application_.on_main_thread());
    WebKitWebView* view = find_view(label);
    if (!view) return error("no window labelled " + label);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<WindowGeometry> WindowsBackend::geometry(const std::string& label) const {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    return current_geometry(**window);
}

Result<WindowFacts> WindowsBackend::facts(const std::string& label) const {
    auto found = require(label);
    if (!found) return unexpected(found.error());
    NativeWindow& native = **found;
    GtkWindow* window = native.window.get();
    GtkWidget* widget = GTK_WIDGET(window);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowFacts f;
    const gchar* title = gtk_window_get_title(window);
    f.title = title ? title : "";
    f.scale_factor = scale;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    f.inner_size = f.outer_size = scaled_size(width, height, scale);
    gtk_window_get_position(window, &x, &y);
    f.inner_position = f.outer_position = scaled(x, y, scale);
    // A window that was never shown has no desktop window yet; its frame and
    // state are then what GTK was told.
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        gdk_window_get_origin(gdk, &x, &y);
        f.inner_position = scaled(x, y, scale);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        f.outer_position = scaled(frame.x, frame.y, scale);
        f.outer_size = scaled_size(frame.width, frame.height, scale);
        const GdkWindowState state = gdk_window_get_state(gdk);
        f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdk))
            f.monitor = monitor_facts(monitor);
    }
    f.maximized = gtk_window_is_maximized(window) != FALSE;
    f.focused = gtk_window_is_active(window) != FALSE;
    f.visible = gtk_widget_get_visible(widget) != FALSE;
    f.decorated = gtk_window_get_decorated(window) != FALSE;
    f.resizable = gtk_window_get_resizable(window) != FALSE;
    f.closable = gtk_window_get_deletable(window) != FALSE;
    // GTK has no switches of their own for these: a window the user can
    // resize can be maximised, and every ordinary window can be minimised.
    f.maximizable = f.resizable;
    f.minimizable = true;
    f.enabled = gtk_widget_get_sensitive(widget) != FALSE;
    f.theme = theme_of(widget);
    GtkWidget* view = GTK_WIDGET(native.view.get());
    int view_x = 0, view_y = 0;
    if (gtk_widget_translate_coordinates(view, widget, 0, 0, &view_x, &view_y))
        f.webview_position = scaled(view_x, view_y, scale);
    f.webview_size = scaled_size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view), scale);
    return f;
}

Result<std::vector<MonitorFacts>> WindowsBackend::monitors() const {
    assert(application_.on_main_thread());
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return error("there is no display");
    std::vector<MonitorFacts> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(monitor_facts(monitor));
    if (out.empty()) return error("the display tells no monitors");
    return out;
}

Result<Point> WindowsBackend::cursor_position() const {
    assert(application_.on_main_thread());
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return error("there is no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return scaled(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
}

Result<void> WindowsBackend::toggle_maximize(const std::string& label) {
    auto window = require(label);
    if (!window) return unexpected(window.error());
    GtkWindow* gtk_window = (*window)->window.get();
    if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
    } else {
        gtk_window_maximize(gtk_window);
    }
    return {};
}

WindowGeometry WindowsBackend::current_geometry(NativeWindow& window) const {
    GtkWindow* gtk_window = window.window.get();
    if (gtk_widget_get_mapped(GTK_WIDGET(gtk_window)) && !window.maximized && !window.fullscreen) {
        int width = 0, height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        Size size{width, std::max(height - window.menu_bar, 1)};
        // A screen too small for the window holds it smaller than it was
        // given; the size it was given is the one to remember. While the
        // frame is not known yet nothing tells the two apart, and the given
        // size stands.
        if (auto placed = placement_of(GTK_WIDGET(gtk_window))) {
            size = size_to_remember(Size{window.normal.width, window.normal.height}, size, placed->frame,
                                    placed->area);
            window.normal.width = size.width;
            window.normal.height = size.height;
        }
        gtk_window_get_position(gtk_window, &window.normal.x, &window.normal.y);
    }
    WindowGeometry geometry = window.normal;
    geometry.maximized = window.maximized;
    geometry.fullscreen = window.fullscreen;
    geometry.visible = gtk_widget_get_visible(GTK_WIDGET(gtk_window)) != FALSE;
    geometry.decorated = gtk_window_get_decorated(gtk_window) != FALSE;
    return geometry;
}

void WindowsBackend::report_geometry(NativeWindow& window) {
    if (!events_) return;
    const std::string label = window.label;
    events_->on_geometry(label, current_geometry(window));
}

gboolean WindowsBackend::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    NativeWindow* window = self->find_by_widget(widget);
    if (!window || !self->events_) return FALSE;
    const std::string label = window->label;
    const bool allowed = self->events_->on_close_requested(label);
    return allowed ? FALSE : TRUE;
}

void WindowsBackend::on_destroy(GtkWidget* widget, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    auto it = self->windows_.begin();
    while (it != self->windows_.end() && GTK_WIDGET(it->second->window.get()) != widget) ++it;
    if (it == self->windows_.end()) return;
    // The window leaves the table before the framework hears of it, so a
    // listener that asks which windows are left gets the true answer.
    std::unique_ptr<NativeWindow> window = std::move(it->second);
    self->windows_.erase(it);
    self->disconnect(*window);
    if (self->events_) self->events_->on_destroyed(window->label);
}

gboolean WindowsBackend::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    if (NativeWindow* window = self->find_by_widget(widget)) self->report_geometry(*window);
    return FALSE;
}

gboolean WindowsBackend::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    NativeWindow* window = self->find_by_widget(widget);
    if (!window) return FALSE;
    window->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->report_geometry(*window);
    return FALSE;
}

gboolean WindowsBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    NativeWindow* window = self->find_by_view(view);
    if (!window || !self->events_) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string label = window->label;
    // Keeps the decision alive should the hook close the window meanwhile.
    auto held = GObjectPtr<WebKitPolicyDecision>::retain(decision);
    if (self->events_->on_navigation(label, uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(held.get());
    return TRUE;
}

void WindowsBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
    auto* self = static_cast<WindowsBackend*>(data);
    NativeWindow* window = self->find_by_view(view);
    if (!window || !self->events_) return;
    // At COMMITTED the new document has begun to arrive and the view already
    // reports its address; at STARTED it would still report the old one.
    LoadEvent kind;
    if (event == WEBKIT_LOAD_COMMITTED)
        kind = LoadEvent::Started;
    else if (event == WEBKIT_LOAD_FINISHED)
        kind = LoadEvent::Finished;
    else
        return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string label = window->label;
    self->events_->on_page_load(label, uri ? uri : "", kind);
}


void WindowsBackend::set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

}  // namespace mv::gtk
