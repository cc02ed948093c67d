/*
 * bench_minimal_webkit: the start-up baseline of a bare GTK 3 + WebKitGTK 4.1
 * program, for comparison with the shell itself.
 *
 * It registers the custom scheme "morvane-asset" that serves the stand-in web
 * client's files from a folder, loads "morvane-asset://localhost/", and ends
 * as soon as the page's first script starts: the handler puts one statement
 * before "/app/main.js" that posts to "mvbench-ready://localhost/", a second
 * custom scheme whose handler takes the time. The statement sends what the
 * shell's invoke sends for one call alone in its turn (a JSON POST with the
 * invoke key's header, after a microtask), so that the shell's figure differs
 * from this one only by the shell's own cost. It prints, in milliseconds,
 *
 *   first_script_ms_since_main <t>            (clock taken first thing in main)
 *   first_script_ms_since_process_start <t>   (from /proc/self/stat; 10 ms steps)
 *   first_script_ms_since_launch <t>          (when started with MV_BENCH_LAUNCH;
 *                                              see startup_clock.hpp)
 *
 * and exits with status 0, or with status 1 when no script ran within 30 s.
 *
 * usage: bench_minimal_webkit [--persistent DATA_DIR] [--embedded] [--show] [WEBAPP_DIR]
 *   Without --persistent the web context is ephemeral (nothing on disk); with
 *   it, the website data manager keeps its data and cache below DATA_DIR, as
 *   the shell's persistent storage does.
 *   --embedded answers from the compiled-in bundle through mv::assets::serve()
 *   with the shell's ten-directive policy instead of reading the folder, so
 *   the engine enforces the real Content-Security-Policy header.
 *   --show waits until the page has loaded and settled, and prints its text
 *   (to check by eye that the stand-in page works) before exiting.
 *
 * Run under a display and a session bus, for example
 *   xvfb-run -a dbus-run-session -- env NO_AT_BRIDGE=1 ./bench_minimal_webkit
 */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "main/kontext.hpp"
#include "mv/assets.hpp"
#include "startup_clock.hpp"

#ifndef MV_WEBAPP_DIR
#define MV_WEBAPP_DIR "webapp"
#endif

static struct timespec main_started;
static const char *webapp_dir = MV_WEBAPP_DIR;
static int exit_status = 1;
static bool use_embedded = false;
static bool show_text = false;

static const char ready_statement[] =
    "queueMicrotask(() => fetch('mvbench-ready://localhost/mvbench_ready', { method: 'POST', body: '{}', "
    "headers: { 'Content-Type': 'application/json', 'X-MV-Invoke-Key': 'bench' } }).catch(() => {}));\n";

static const char *content_type_of(const char *path) {
    const char *dot = strrchr(path, '.');
    if (dot && strcmp(dot, ".js") == 0) return "text/javascript";
    if (dot && strcmp(dot, ".json") == 0) return "application/json";
    if (dot && strcmp(dot, ".css") == 0) return "text/css";
    if (dot && strcmp(dot, ".svg") == 0) return "image/svg+xml";
    if (dot && strcmp(dot, ".png") == 0) return "image/png";
    return "text/html";
}

static void finish_with(WebKitURISchemeRequest *request, gchar *data, gsize size, const char *type) {
    if (!data) data = g_strdup("");
    GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

/* The shell's own policy, with the bench's reporting scheme added to
 * connect-src so the page may report its first script. */
static mv::ContentPolicy shell_policy() {
    mv::ContentPolicy policy = morvane::content_policy();
    policy.directives["connect-src"] += " mvbench-ready:";
    return policy;
}

/* Answers from the compiled-in bundle with the shell's serving rules. */
static void serve_embedded(WebKitURISchemeRequest *request) {
    static const mv::ContentPolicy policy = shell_policy();
    const char *uri = webkit_uri_scheme_request_get_uri(request);
    mv::assets::AssetResponse r =
        mv::assets::serve(mv::assets::embedded_store(), policy, uri, mv::assets::asset_origin);
    if (strcmp(webkit_uri_scheme_request_get_path(request), "/app/main.js") == 0) r.body.insert(0, ready_statement);
    gsize size = r.body.size();
    gchar *data = static_cast<gchar *>(g_memdup2(r.body.data(), size));
    GInputStream *stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_status(response, (guint)r.status, NULL);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto &[name, value] : r.headers) {
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers); /* takes the headers over */
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

/* Serves a file of the web client's folder; a path that names no file gets
 * index.html, as the shell's asset origin does. */
static void serve_asset(WebKitURISchemeRequest *request, gpointer user_data) {
    (void)user_data;
    if (use_embedded) {
        serve_embedded(request);
        return;
    }
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    gchar *file = g_build_filename(webapp_dir, path, NULL);
    gchar *contents = NULL;
    gsize length = 0;
    const char *type = content_type_of(path);
    if (strstr(path, "..") || !g_file_get_contents(file, &contents, &length, NULL)) {
        g_free(file);
        file = g_build_filename(webapp_dir, "index.html", NULL);
        type = "text/html";
        if (!g_file_get_contents(file, &contents, &length, NULL)) {
            GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no index.html");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            g_free(file);
            return;
        }
    } else if (strcmp(path, "/app/main.js") == 0) {
        gchar *marked = g_strconcat(ready_statement, contents, NULL);
        g_free(contents);
        contents = marked;
        length = strlen(marked);
    }
    g_free(file);
    finish_with(request, contents, length, type);
}

static gboolean quit_soon(gpointer user_data) {
    (void)user_data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void page_ready(WebKitURISchemeRequest *request, gpointer user_data) {
    (void)user_data;
    if (exit_status != 0) {
        startup_clock::print_first_script(main_started);
        exit_status = 0;
        /* With MV_BENCH_STAY set the program keeps running after the page
         * has loaded, so bench/memory/run can take its memory. */
        if (!show_text && !getenv("MV_BENCH_STAY")) g_idle_add(quit_soon, NULL);
    }
    finish_with(request, g_strdup(""), 0, "text/plain");
}

static void text_arrived(GObject *view, GAsyncResult *result, gpointer user_data) {
    (void)user_data;
    GError *error = NULL;
    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        char *text = jsc_value_to_string(value);
        printf("--- page text ---\n%s\n", text);
        g_free(text);
        g_object_unref(value);
    } else {
        printf("--- page text unavailable: %s\n", error->message);
        g_error_free(error);
    }
    fflush(stdout);
    gtk_main_quit();
}

static gboolean read_text(gpointer view) {
    const char script[] = "document.body.innerText";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, NULL, NULL, NULL, text_arrived, NULL);
    return G_SOURCE_REMOVE;
}

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer user_data) {
    (void)user_data;
    if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(500, read_text, view);
}

static gboolean give_up(gpointer user_data) {
    (void)user_data;
    fprintf(stderr, "bench_minimal_webkit: the page's first script did not run within 30 s\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_MONOTONIC, &main_started);

    const char *data_dir = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--persistent") == 0 && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (strcmp(argv[i], "--embedded") == 0) {
            use_embedded = true;
        } else if (strcmp(argv[i], "--show") == 0) {
            show_text = true;
        } else {
            webapp_dir = argv[i];
        }
    }

    gtk_init(&argc, &argv);

    WebKitWebContext *context;
    if (data_dir) {
        gchar *data = g_build_filename(data_dir, "data", NULL);
        gchar *cache = g_build_filename(data_dir, "cache", NULL);
        WebKitWebsiteDataManager *manager =
            webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, NULL);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        g_free(data);
        g_free(cache);
    } else {
        context = webkit_web_context_new_ephemeral();
    }
    webkit_web_context_register_uri_scheme(context, "morvane-asset", serve_asset, NULL, NULL);
    webkit_web_context_register_uri_scheme(context, "mvbench-ready", page_ready, NULL, NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 820);
    gtk_window_set_title(GTK_WINDOW(window), "Morvane");
    GtkWidget *view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gulong destroyed = g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);

    if (show_text) g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "morvane-asset://localhost/");
    guint timeout = g_timeout_add_seconds(30, give_up, NULL);

    gtk_main();

    if (exit_status == 0) g_source_remove(timeout);
    /* The loop has ended: destroying the window must not quit it again. */
    g_signal_handler_disconnect(window, destroyed);
    gtk_widget_destroy(window);
    g_object_unref(context);
    return exit_status;
}
