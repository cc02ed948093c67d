// The program's entry over the real desktop. Kept apart from the rest of
// start-up so that the shell's library, and its tests, need no GTK.

#include <cstdio>

#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/gtk_platform.hpp"

namespace morvane {

int app_main(int argc, char** argv) {
    auto kontext = build_context_on_thread();
    if (!kontext) {
        std::fprintf(stderr, "%s\n", kontext.error().c_str());
        return 101;
    }
    const ShellContext& ctx = **kontext;

    mv::gtk::GtkPlatformOptions options;
    options.identifier = ctx.config.identifier;
    options.product_name = ctx.config.product_name;
    options.argc = argc;
    options.argv = argv;
    auto platform = mv::gtk::make_platform(options);
    if (!platform) {
        std::fprintf(stderr, "Morvane konnte nicht starten: %s\n", platform.error().c_str());
        return 1;
    }
    mv::FrameworkConfig config = framework_config(ctx);
#ifdef MV_TEST_INVOKE_KEY
    // End-to-end test builds only: their fixture pages must know the key to
    // show how the gate treats calls from frames the shell's scripts never
    // reach. The product is never built with this definition.
    config.fixed_invoke_key = MV_TEST_INVOKE_KEY;
#endif
    mv::App app(**platform, std::move(config));
    konfigurieren(app, Anbindungen{});
    return app.run();
}

}  // namespace morvane
