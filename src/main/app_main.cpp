// The program's entry over the real desktop. Kept apart from the rest of
// start-up so that the shell's library, and its tests, need no GTK.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "aktualisierung/pruefung.hpp"
#include "anmeldung/sitzung.hpp"
#include "bridge/anmelden.hpp"
#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/bounded_file.hpp"
#include "mv/build_settings.hpp"
#include "mv/gtk_platform.hpp"
#include "mv/url.hpp"
#include "sprache/sprache.hpp"
#ifdef MV_TEST_UPDATE_KEY_HEADER
#include MV_TEST_UPDATE_KEY_HEADER
#endif

namespace morvane {

namespace {

#ifdef MV_TEST_UPDATE_BASE_URL
// End-to-end test builds only: the manifest comes from a test host that the
// test's loopback server answers, and archives are signed with a key pair
// made for that build. The product is never built with these definitions.
std::optional<std::string> manifest_adresse() { return update_adresse_fuer(MV_TEST_UPDATE_BASE_URL); }
constexpr std::string_view vertrauter_schluessel = MV_TEST_UPDATER_PUBKEY;
#else
std::optional<std::string> manifest_adresse() { return update_adresse(); }
constexpr std::string_view vertrauter_schluessel = mv::build_settings::updater_pubkey;
#endif

}  // namespace

int app_main(int argc, char** argv, const std::function<void(mv::Platform&)>& ports_umlegen) {
    auto kontext = build_context_on_thread();
    if (!kontext) {
        std::fprintf(stderr, "%s\n", kontext.error().c_str());
        return 101;
    }
    const ShellContext& ctx = **kontext;

    mv::FrameworkConfig config = framework_config(ctx);
    mv::gtk::GtkPlatformOptions options;
    options.identifier = ctx.config.identifier;
    options.product_name = ctx.config.product_name;
    options.asset_scheme = config.asset_scheme;
    options.ipc_scheme = config.ipc_scheme;
    options.argc = argc;
    options.argv = argv;
    options.needs_display = true;
#ifdef MV_TEST_TRUSTED_CERTIFICATE_ENV
    // End-to-end test builds only: a loopback server stands in for the web
    // app's host behind the test's proxy, with a certificate the test made.
    // The variable names a PEM file; the product is never built with this.
    if (const char* file = std::getenv(MV_TEST_TRUSTED_CERTIFICATE_ENV)) {
        auto pem = mv::read_file_bounded(file, 1 << 20);
        if (auto base = mv::url::parse(mv::build_settings::web_app_base_url); pem && base && base->host())
            options.trusted_certificates.emplace_back(std::string(*base->host()), *pem);
    }
#endif
    auto platform = mv::gtk::make_platform(options);
    if (!platform) {
        std::fprintf(stderr, "Morvane konnte nicht starten: %s\n", platform.error().c_str());
        return 1;
    }
#ifdef MV_TEST_INVOKE_KEY
    // End-to-end test builds only: their fixture pages must know the key to
    // show how the gate treats calls from frames the shell's scripts never
    // reach. The product is never built with this definition.
    config.fixed_invoke_key = MV_TEST_INVOKE_KEY;
#endif
    // Detached threads (a delayed exit, the update thread, workers waiting on
    // a dialog) hold the application until the process ends, so it, its
    // platform and the context are never destroyed; the process ends without
    // running destructors under their feet. The window state is written
    // before run() returns.
    mv::Platform ports = (*platform)->ports();
    if (ports_umlegen) ports_umlegen(ports);
    auto* app = new mv::App(ports, std::move(config));
    (void)platform->release();
    (void)new std::shared_ptr<const ShellContext>(std::move(*kontext));
    Anbindungen anbindungen;
    anbindungen.sitzung_abbrechen = sitzung_abbrechen;
    anbindungen.deep_link_empfangen = deep_link_empfangen;
    anbindungen.deep_link_ereignis = deep_link_ereignis;
    anbindungen.links_annehmen = linkannahme();
    anbindungen.update_adresse = []() -> mv::Result<std::string> {
        if (auto adresse = manifest_adresse()) return *adresse;
        return mv::error("the update manifest address is not a URL");
    };
    anbindungen.pruefen = [](mv::App& a) { pruefen(a, false, std::nullopt); };
    anbindungen.pruefen_interaktiv = [](mv::App& a) { pruefen(a, true, std::nullopt); };
    konfigurieren(*app, std::move(anbindungen));
    // The updater: the compiled-in key, the installed folder, and the
    // manifest address formed anew for each check; its dialogs' texts come
    // from the shell's text table in the language in force.
    {
        auto& aktualisierung = app->state<Aktualisierung>();
        aktualisierung.aktualisierer = updater_bauen(*app, vertrauter_schluessel);
        aktualisierung.adresse = manifest_adresse;
        aktualisierung.sitzung_abbrechen = sitzung_abbrechen;
        aktualisierung.text = [app](UpdateText key, const Platzhalterwerte& werte) {
            const auto schluessel = static_cast<TextSchluessel>(static_cast<std::uint8_t>(key));
            if (werte.empty()) return std::string(text_holen(*app, schluessel));
            return text_mit(*app, schluessel, werte);
        };
        aktualisierung.sprachcode = [app] { return std::string(sprache_code(aktuelle_sprache(*app))); };
    }
    // The page starts loading before the menu is built and the event loop
    // runs; the setup step's main window takes it over.
    hauptfenster_vorbereiten(*app);
    if (auto built = app->build(); !built) {
        std::fprintf(stderr, "Morvane konnte nicht starten: %s\n", built.error().c_str());
        return 1;
    }
    const int code = app->run();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace morvane
