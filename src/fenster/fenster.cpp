/*
 * Opens secondary windows, labelled "w-" plus a checked key, and keeps the closing rules between
 * them and the main window. open_window checks its input, then on the main thread either brings an
 * existing window forward or builds a new one under the count bound. While a secondary window is
 * open, the event listener hides the main window instead of closing it, and it ends the program
 * when the last secondary window goes while main is hidden.
 */
#include "fenster/fenster.hpp"

#include "fenster/anmeldefenster.hpp"
#include "fenster/pruefungen.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

mv::Result<bool> open_window(mv::App& app, const std::string& path, const std::string& key,
                             const std::optional<std::string>& title) {
    // An invalid path or key gives a plain false, not an error, so open_window_befehl answers
    // false instead of rejecting.
    if (!pfad_gueltig(path)) return false;
    if (!schluessel_gueltig(key)) return false;
    const std::string label = "w-" + key;
    // Lookup, count and build run on the main thread as one step, so that
    // many requests at once cannot all pass the bound before the first of
    // their windows exists.
    return app.run_on_main([&]() -> mv::Result<bool> {
        if (auto existing = app.window(label)) {
            // The open window keeps its page and title; the request's are unused.
            (void)existing->unminimize();
            (void)existing->show();
            (void)existing->set_focus();
            return true;
        }
        // With 32 "w-" windows open, the 33rd new request fails here; bringing an existing window
        // forward never reaches this bound.
        if (nebenfenster_zahl(app) >= nebenfenster_grenze) return mv::error("window");
        std::string window_title;
        if (title) window_title = titel_bereinigen(*title);
        if (window_title.empty()) window_title = produktname;
        if (!fenster_bauen(app, label, path, window_title, key)) return mv::error("window");
        return true;
    });
}

size_t nebenfenster_zahl(mv::App& app) {
    size_t count = 0;
    for (const auto& open : app.window_labels())
        if (open.compare(0, 2, "w-") == 0) ++count;
    return count;
}

bool nebenfenster_offen(mv::App& app, const std::string& label) {
    for (const auto& open : app.window_labels()) {
        if (open.size() >= 2 && open.compare(0, 2, "w-") == 0 && open != label) return true;
    }
    return false;
}

void fenster_ereignis(mv::App& app, const mv::WindowEvent& event) {
    switch (event.kind) {
    case mv::WindowEventKind::CloseRequested:
        // While any secondary window is open, the main window is hidden instead of closed, so it
        // still exists behind the secondary ones.
        if (event.label == "main" && nebenfenster_offen(app, "")) {
            *event.prevent_close = true;
            if (auto main = app.window("main")) (void)main->hide();
        }
        return;
    case mv::WindowEventKind::Destroyed: {
        if (event.label == anmeldefenster_label) return anmeldefenster_geschlossen(app, event);
        if (event.label.compare(0, 2, "w-") != 0) return;
        if (auto main = app.window("main")) {
            auto visible = main->is_visible();
            // Returns when main is visible or its visibility cannot be read; a main window that no
            // longer exists falls through to the check below.
            if (!visible || *visible) return;
        }
        // The destroyed window's own label is left out of the check, so closing the last secondary
        // window while main is hidden ends the process with code 0.
        if (!nebenfenster_offen(app, event.label)) app.exit(0);
        return;
    }
    }
}

}  // namespace morvane
