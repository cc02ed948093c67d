#pragma once

// The shell hosted inside a benchmark process, as the desktop's own start
// would build it: the compiled-in context and the GTK platform under the
// shell's application id, so that links handed over on the session bus find
// this process. The benchmark wraps the windows port it watches, then builds
// the app and lets `configure` wire it as the shell wires itself.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "anmeldung/sitzung.hpp"
#include "bridge/anmelden.hpp"
#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/app.hpp"
#include "mv/gtk_platform.hpp"

namespace bench {

struct ShellHost {
    std::shared_ptr<const morvane::ShellContext> context;
    std::unique_ptr<mv::gtk::GtkPlatform> platform;

    // The shell's deep-link and sign-in wiring on `app`.
    static void configure(mv::App& app) {
        morvane::Anbindungen anbindungen;
        anbindungen.sitzung_abbrechen = morvane::sitzung_abbrechen;
        anbindungen.deep_link_empfangen = morvane::deep_link_empfangen;
        anbindungen.deep_link_ereignis = morvane::deep_link_ereignis;
        anbindungen.links_annehmen = morvane::linkannahme();
        morvane::konfigurieren(app, std::move(anbindungen));
    }
};

// Says on standard error why the host could not be built, and answers
// nothing then. `name` names the benchmark and its run script; an
// `identifier` of its own keeps the host apart from a running shell.
inline std::optional<ShellHost> host_shell(const char* name, char** argv, const char* identifier = nullptr) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s needs an X display; run it through its run script\n", name);
        return std::nullopt;
    }
    auto context = morvane::build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return std::nullopt;
    }
    mv::gtk::GtkPlatformOptions options;
    options.identifier = identifier ? identifier : (*context)->config.identifier;
    options.product_name = (*context)->config.product_name;
    options.argc = 1;
    options.argv = argv;
    auto made = mv::gtk::make_platform(options);
    if (!made) {
        std::fprintf(stderr, "the platform could not be built: %s\n", made.error().c_str());
        return std::nullopt;
    }
    return ShellHost{std::move(*context), std::move(*made)};
}

}  // namespace bench
