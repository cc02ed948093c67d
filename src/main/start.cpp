#include "main/start.hpp"

#include <cstdio>
#include <memory>
#include <thread>

#include "bridge/wartend.hpp"
#include "fenster/fenster.hpp"
#include "fenster/pruefungen.hpp"
#include "main/befehle.hpp"
#include "main/kontext.hpp"
#include "mv/build_settings.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

namespace {

// Start-up's view of the other modules; set once before the loop runs.
Anbindungen& anbindungen() {
    static Anbindungen value;
    return value;
}

}  // namespace

std::string meldungs_identitaet(const std::optional<std::string>& executable_path) {
    if (executable_path && executable_path->find(programm_marker) != std::string::npos)
        return std::string(mv::build_settings::identifier);
    return terminal_identitaet;
}

void konfigurieren(mv::App& app, Anbindungen a) {
    anbindungen() = std::move(a);
    // The components the shell uses from its native code, in the order of
    // their registration; no page is granted any of their commands.
    for (auto component : {mv::components::deep_link(), mv::components::opener(), mv::components::dialog(),
                           mv::components::updater(), mv::components::window_state()})
        (void)app.register_component(std::move(component));
    app.manage(std::make_shared<Wartend>());
    app.on_window_event(fenster_ereignis);
    app.on_command([&app](mv::CommandRequest& request) { return befehl_verteilen(app, request); });
    app.set_setup(einrichten);
    app.on_run_event(ereignis_behandeln);
}

mv::Result<void> einrichten(mv::App& app) {
    app.set_notification_identity(meldungs_identitaet(app.executable_path()));

    auto main = fenster_bauen(app, hauptfenster_label, "/", std::string(produktname), std::nullopt);
    if (!main) return mv::error(main.error());

    if (auto empfangen = anbindungen().deep_link_empfangen) {
        app.listen("deep-link://new-url", [&app, empfangen](const mv::Json& links) {
            if (!links.is_array()) return;
            for (const auto& link : links)
                if (link.is_string()) empfangen(app, link.get<std::string>());
        });
        for (const auto& link : app.launch_urls()) empfangen(app, link);
    }

    const auto& a = anbindungen();
    if (a.update_adresse && a.pruefen) {
        if (auto address = a.update_adresse()) {
            auto pruefen = a.pruefen;
            std::thread([&app, pruefen] {
                std::this_thread::sleep_for(erste_pruefung);
                for (;;) {
                    pruefen(app);
                    std::this_thread::sleep_for(pruef_pause);
                }
            }).detach();
        }
    }
    return {};
}

void ereignis_behandeln(mv::App& app, const mv::RunEvent& event) {
    switch (event.kind) {
    case mv::RunEventKind::ExitRequested: {
        const auto& abbrechen = anbindungen().sitzung_abbrechen;
        if (!abbrechen || !abbrechen()) return;
        if (event.exit_code != mv::restart_exit_code) *event.prevent_exit = true;
        std::optional<int> code = event.exit_code;
        std::thread([&app, code] { verzoegert_beenden(app, code); }).detach();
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
    std::this_thread::sleep_for(beenden_verzoegerung);
    app.exit(code.value_or(0));
}

}  // namespace morvane
