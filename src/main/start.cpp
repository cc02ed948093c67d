#include "main/start.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "mv/detached_thread.hpp"

#include "aktualisierung/pruefung.hpp"
#include "bridge/wartend.hpp"
#include "fenster/fenster.hpp"
#include "fenster/pruefungen.hpp"
#include "main/befehle.hpp"
#include "menue/menue.hpp"
#include "main/kontext.hpp"
#include "mv/build_settings.hpp"
#include "mv/url.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

namespace {

// Start-up's view of the other modules; set once before the loop runs.
Anbindungen& anbindungen() {
    static Anbindungen value;
    return value;
}

}  // namespace

std::optional<std::string> meldungs_identitaet(const std::optional<std::string>& executable_path) {
    if (!executable_path) return std::nullopt;
    const std::filesystem::path path(*executable_path);
    if (!path.is_absolute()) return std::nullopt;
    // The folder's components, last first, against the path's folders.
    const std::filesystem::path ordner(MV_INSTALL_APP_DIR);
    std::vector<std::filesystem::path> soll(ordner.begin(), ordner.end());
    std::filesystem::path ist = path.parent_path();
    for (auto it = soll.rbegin(); it != soll.rend(); ++it) {
        if (ist.filename() != *it) return std::nullopt;
        ist = ist.parent_path();
    }
    return std::string(mv::build_settings::identifier);
}

void konfigurieren(mv::App& app, Anbindungen a) {
    if (!a.schlafen) a.schlafen = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!a.faden_starten) a.faden_starten = [](mv::Task task) { return mv::start_detached(std::move(task)); };
    if (!a.pruefen_interaktiv) a.pruefen_interaktiv = [](mv::App&) {};
    app.set_menu_builder(menue_bauen);
    app.on_menu_event([pruefen = a.pruefen_interaktiv](mv::App& app, const std::string& id) {
        menue_ereignis(app, id, pruefen);
    });
    if (a.links_annehmen) app.set_link_admission(a.links_annehmen);
    anbindungen() = std::move(a);
    // The components the shell uses from its native code, in the order of
    // their registration; no page is granted any of their commands.
    for (auto component : {mv::components::deep_link(), mv::components::opener(), mv::components::dialog(),
                           mv::components::updater(), mv::components::window_state()})
        (void)app.register_component(std::move(component));
    app.manage(std::make_shared<Wartend>());
    // The update state exists from the start, so that a check started by
    // the page before the updater is wired answers instead of failing.
    app.manage(std::make_shared<Aktualisierung>());
    app.on_window_event(fenster_ereignis);
    app.on_command([&app](mv::CommandRequest& request) { return befehl_verteilen(app, request); },
                   [](std::string_view name) { return befehl_finden(name) != nullptr; });
    app.set_setup(einrichten);
    app.on_run_event(ereignis_behandeln);
}

void hauptfenster_vorbereiten(mv::App& app) {
    app.prepare_window(fenster_bauplan(app, hauptfenster_label, "/", std::string(produktname), std::nullopt));
}

mv::Result<void> einrichten(mv::App& app) {
    app.set_notification_identity(meldungs_identitaet(app.executable_path()));

    auto main = fenster_bauen(app, hauptfenster_label, "/", std::string(produktname), std::nullopt);
    if (!main) return mv::error(main.error());

    if (auto ereignis = anbindungen().deep_link_ereignis) {
        app.listen_shared("deep-link://new-url",
                          [&app, ereignis](const mv::SharedJson& links) { ereignis(app, links); });
    } else if (auto empfangen = anbindungen().deep_link_empfangen) {
        app.listen("deep-link://new-url", [&app, empfangen](const mv::Json& links) {
            if (!links.is_array()) return;
            for (const auto& link : links)
                if (link.is_string()) empfangen(app, link.get<std::string>());
        });
    }
    // Each launch link goes on as its serialisation by the URL standard; one
    // that does not parse is no link. With a listener for hand-overs they go
    // to it together, as the links of one hand-over: a launch may bring as
    // many as a hand-over.
    if (auto ereignis = anbindungen().deep_link_ereignis) {
        auto payload = std::make_shared<mv::Json>(mv::Json::array());
        for (const auto& link : app.launch_urls())
            if (auto parsed = mv::url::parse(link)) payload->push_back(parsed->href());
        if (!payload->empty()) ereignis(app, payload);
    } else if (auto empfangen = anbindungen().deep_link_empfangen) {
        for (const auto& link : app.launch_urls())
            if (auto parsed = mv::url::parse(link)) empfangen(app, parsed->href());
    }

    const auto& a = anbindungen();
    if (a.update_adresse && a.pruefen) {
        if (auto address = a.update_adresse()) {
            // The pause counts from the end of a check, so a check that waits
            // for the user's answer to an offer delays the next one as long.
            // Without a thread there are no periodic checks this run; the
            // menu and the page can still ask for one, and nothing else
            // depends on this thread.
            (void)a.faden_starten([&app, pruefen = a.pruefen, schlafen = a.schlafen] {
                schlafen(erste_pruefung);
                for (;;) {
                    pruefen(app);
                    schlafen(pruef_pause);
                }
            });
        }
    }
    return {};
}

void ereignis_behandeln(mv::App& app, const mv::RunEvent& event) {
    switch (event.kind) {
    case mv::RunEventKind::ExitRequested: {
        const auto& abbrechen = anbindungen().sitzung_abbrechen;
        if (!abbrechen || !abbrechen()) return;
        std::optional<int> code = event.exit_code;
        // When no thread can be started the exit goes ahead at once instead
        // of being held back for good: the sign-in is already cancelled, and
        // an exit that never comes would leave the user with a shell that
        // ignores them.
        if (!anbindungen().faden_starten([&app, code] { verzoegert_beenden(app, code); })) return;
        if (event.exit_code != mv::restart_exit_code) *event.prevent_exit = true;
        return;
    }
    case mv::RunEventKind::Reopen:
        if (app.window(hauptfenster_label)) {
            zeige_hauptfenster(app);
        } else {
            (void)fenster_bauen(app, hauptfenster_label, "/", std::string(produktname), std::nullopt);
        }
        return;
    case mv::RunEventKind::Ready:
    case mv::RunEventKind::Exit:
    case mv::RunEventKind::OpenUrls:
        return;
    }
}

void verzoegert_beenden(mv::App& app, std::optional<int> code) {
    anbindungen().schlafen(beenden_verzoegerung);
    app.exit(code.value_or(0));
}

}  // namespace morvane
