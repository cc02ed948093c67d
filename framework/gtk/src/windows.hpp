#pragma once

// The windows backend: GTK 3 windows, each holding one WebKitGTK web view,
// all on one web context that serves the asset scheme and the command
// channel.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"
#include "desktop.hpp"
#include "gobject_ptr.hpp"
#include "main_thread.hpp"
#include "mv/gtk_platform.hpp"
#include "mv/ports/windows.hpp"

namespace mv::gtk {

class WindowsBackend final : public WindowsPort {
public:
    WindowsBackend(const GtkPlatformOptions& options, ApplicationBackend& application, DesktopBackend& desktop);
    ~WindowsBackend() override;
    WindowsBackend(const WindowsBackend&) = delete;
    WindowsBackend& operator=(const WindowsBackend&) = delete;

    void set_events(WindowEvents* events) override { events_ = events; }
    void prepare_window(const WindowSpec& spec) override;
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
    Result<Point> cursor_position() const override;
    Result<void> toggle_maximize(const std::string& label) override;
    void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) override;

    // The GTK window of the window with this label, for dialogs that belong
    // to it; null when there is none.
    GtkWindow* gtk_window(const std::string& label) const;

private:
    struct NativeWindow {
        std::string label;
        GObjectPtr<GtkWindow> window;
        GObjectPtr<WebKitWebView> view;
        std::vector<gulong> window_handlers;
        std::vector<gulong> view_handlers;
        // Size and position while the window is neither maximised nor full
        // screen, so that a window closed maximised comes back maximised
        // over its ordinary size rather than at the size of the screen. The
        // size is the page's, as the framework speaks of sizes.
        WindowGeometry normal;
        // The height of the menu bar the window shows above the page.
        int menu_bar = 0;
        bool maximized = false;
        bool fullscreen = false;
    };

    // The scheme handlers outlive nothing of ours: the context may keep
    // their data after the backend is gone, so they reach the backend
    // through this record, which the destructor clears.
    struct SchemeHandlerData {
        WindowsBackend* backend;
    };

    // A channel request while its body is being read.
    struct PendingIpc {
        WindowsBackend* backend;
        std::shared_ptr<Lifeline> lifeline;
        GObjectPtr<WebKitURISchemeRequest> request;
        GObjectPtr<GInputStream> body_stream;
        std::string command;
        std::string body;
        std::optional<std::string> origin;
        std::optional<std::string> invoke_key;
        std::string window_label;
        bool batch = false;  // the body carries a batch of calls
    };

    WebKitWebContext* web_context();
    // A web view for the window to be, with its scripts, not yet loading.
    GObjectPtr<WebKitWebView> make_view(const WindowSpec& spec);
    // A window's record with its view, whose navigations and loads already
    // reach the framework; no GtkWindow yet.
    std::unique_ptr<NativeWindow> make_native(const WindowSpec& spec);
    // The prepared view if it was made for this spec; a view made for the
    // same label but another page is dropped.
    std::unique_ptr<NativeWindow> take_prepared(const WindowSpec& spec);
    // The web view of a window, or of the view prepared under that label.
    WebKitWebView* find_view(const std::string& label) const;
    bool has_window_or_prepared(const std::string& label) const {
        return has_window(label) || (prepared_ && prepared_->label == label);
    }
    void register_scheme(const std::string& scheme, WebKitURISchemeRequestCallback callback);
    NativeWindow* find(const std::string& label) const;
    NativeWindow* find_by_widget(GtkWidget* widget) const;
    NativeWindow* find_by_view(WebKitWebView* view) const;
    Result<NativeWindow*> require(const std::string& label) const;
    void disconnect(NativeWindow& window);
    WindowGeometry current_geometry(NativeWindow& window) const;
    void report_geometry(NativeWindow& window);
    void deliver_ipc(std::unique_ptr<PendingIpc> pending);
    void deliver_batch(std::unique_ptr<PendingIpc> pending);

    // The backend that answers a scheme request; nothing, with the request
    // ended as a failed load, once the backend or the framework is gone.
    static WindowsBackend* answering_backend(WebKitURISchemeRequest* request, gpointer data);
    static void read_body(PendingIpc* pending);

    // Signal and callback trampolines.
    static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
    static void on_destroy(GtkWidget* widget, gpointer self) noexcept;
    static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) noexcept;
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) noexcept;
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept;
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) noexcept;
    static void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) noexcept;

    GtkPlatformOptions options_;
    ApplicationBackend& application_;
    DesktopBackend& desktop_;
    std::string asset_origin_;
    std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();

    GObjectPtr<WebKitWebContext> context_;
    std::vector<SchemeHandlerData*> scheme_data_;

    WindowEvents* events_ = nullptr;
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    // The view of the first window while its page loads before the window
    // exists (no GtkWindow yet), and the window description it was made for.
    std::unique_ptr<NativeWindow> prepared_;
    WindowSpec prepared_spec_;
};

}  // namespace mv::gtk
