// morvane-launch [--help] [--] [link...]: starts Morvane, or hands the
// links to the Morvane that already runs.
//
// Options are answered here and never handed on as links; an unknown one is
// refused with one line on standard error and status 2. What this program
// says is in the language the shell would show the user. A link that is not
// valid UTF-8 goes on with those bytes percent-encoded, rather than being
// refused by the session bus and lost.
//
// A running Morvane owns its application id on the session bus and answers
// the application interface there. The links go to it with Open (no links:
// Activate, which brings its window forward) and this program ends; the
// shell and its libraries are never loaded. When nobody owns the id, or
// without a session bus, this program becomes the shell beside it, which
// then handles the links itself (and, should another start have won the id
// in between, hands them over in turn).
//
// The running Morvane answers where the links arrive, also while its main
// loop is busy, and says whether it took them: this program ends with status
// 0 only when they were taken, and otherwise says why (a link too long, too
// many links still waiting) and ends with status 1. A running Morvane that
// does not answer at all within a few seconds would lose the links either
// way; this program then says so and ends with status 1, rather than
// waiting for the bus's own, much longer limit.

#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "einstellungen/einstellungen.hpp"
#include "mv/build_settings.hpp"
#include "mv/link_argument.hpp"
#include "mv/locale_languages.hpp"
#include "sprache/sprachwahl.hpp"

namespace {

constexpr int answer_limit_ms = 5000;

// "/com/morvane/desktop" for "com.morvane.desktop", as the application
// exports its interface.
std::string object_path(const std::string& id) {
    std::string path = "/" + id;
    for (char& c : path) {
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
    }
    return path;
}

// What this program says, in the shell's six languages, in the order of
// morvane::Sprache (de, en, fr, es, it, ru).
struct Texts {
    const char* usage;
    const char* unknown_option;  // followed by the option and see_help
    const char* see_help;
    const char* cannot_start;    // followed by ": " and the reason
    const char* not_answering;
    const char* link_too_long;
    const char* links_waiting;
    const char* not_handed_over;  // followed by ": " and the running program's error
};

constexpr std::array<Texts, morvane::sprachen_anzahl> texts = {{
    {"Aufruf: morvane-launch [LINK …]\n"
     "Startet Morvane oder übergibt die Links dem laufenden Morvane.\n"
     "\n"
     "  -h, --help   zeigt diese Hilfe\n"
     "  --           alles Weitere sind Links, auch was mit - beginnt\n",
     "unbekannte Option", "siehe morvane-launch --help", "Morvane konnte nicht starten",
     "das laufende Morvane antwortet nicht",
     "Morvane hat nichts übernommen: ein Link ist zu lang",
     "Morvane hat nichts übernommen: es warten noch zu viele Links; bitte später erneut versuchen",
     "Morvane hat nichts übernommen"},
    {"Usage: morvane-launch [LINK …]\n"
     "Starts Morvane, or hands the links to the Morvane that is running.\n"
     "\n"
     "  -h, --help   shows this help\n"
     "  --           everything after it is a link, even what begins with -\n",
     "unknown option", "see morvane-launch --help", "Morvane could not start",
     "the running Morvane does not answer",
     "Morvane took nothing: a link is too long",
     "Morvane took nothing: too many links are still waiting; please try again later",
     "Morvane took nothing"},
    {"Utilisation : morvane-launch [LIEN …]\n"
     "Démarre Morvane ou transmet les liens au Morvane déjà ouvert.\n"
     "\n"
     "  -h, --help   affiche cette aide\n"
     "  --           tout ce qui suit est un lien, même ce qui commence par -\n",
     "option inconnue", "voir morvane-launch --help", "Morvane n'a pas pu démarrer",
     "le Morvane déjà ouvert ne répond pas",
     "Morvane n'a rien repris : un lien est trop long",
     "Morvane n'a rien repris : trop de liens sont encore en attente ; veuillez réessayer plus tard",
     "Morvane n'a rien repris"},
    {"Uso: morvane-launch [ENLACE …]\n"
     "Inicia Morvane o pasa los enlaces al Morvane que ya está abierto.\n"
     "\n"
     "  -h, --help   muestra esta ayuda\n"
     "  --           todo lo que sigue es un enlace, aunque empiece por -\n",
     "opción desconocida", "véase morvane-launch --help", "Morvane no pudo iniciarse",
     "el Morvane que ya está abierto no responde",
     "Morvane no ha recibido nada: un enlace es demasiado largo",
     "Morvane no ha recibido nada: todavía hay demasiados enlaces en espera; vuelva a intentarlo más tarde",
     "Morvane no ha recibido nada"},
    {"Uso: morvane-launch [LINK …]\n"
     "Avvia Morvane o passa i link al Morvane già aperto.\n"
     "\n"
     "  -h, --help   mostra questo aiuto\n"
     "  --           tutto ciò che segue è un link, anche ciò che inizia con -\n",
     "opzione sconosciuta", "vedi morvane-launch --help", "Impossibile avviare Morvane",
     "il Morvane già aperto non risponde",
     "Morvane non ha ricevuto nulla: un link è troppo lungo",
     "Morvane non ha ricevuto nulla: troppi link sono ancora in attesa; riprovi più tardi",
     "Morvane non ha ricevuto nulla"},
    {"Использование: morvane-launch [ССЫЛКА …]\n"
     "Запускает Morvane или передаёт ссылки уже запущенному Morvane.\n"
     "\n"
     "  -h, --help   показывает эту справку\n"
     "  --           всё дальнейшее — ссылки, даже то, что начинается с -\n",
     "неизвестный параметр", "см. morvane-launch --help", "Не удалось запустить Morvane",
     "запущенный Morvane не отвечает",
     "Morvane ничего не принял: одна из ссылок слишком длинная",
     "Morvane ничего не принял: слишком много ссылок ещё ждут обработки; повторите попытку позже",
     "Morvane ничего не принял"},
}};

// The texts in the language the shell would show the user: the one stored
// in its settings file, else the first of the user's locale languages it
// knows, else English. Chosen only when something is to be said, so that a
// hand-over that goes well reads no file.
const Texts& say(const std::string& id) {
    // The shell's configuration folder is the user's one, with a folder
    // named after the application id, as its desktop backend makes it.
    const auto settings = std::filesystem::path(g_get_user_config_dir()) / id / morvane::einstellungen_datei;
    const auto languages = mv::locale_languages([](const char* name) { return g_getenv(name); });
    return texts[static_cast<size_t>(morvane::sprache_waehlen(settings, languages))];
}

// Each argument as the application would hand it on itself: a link stays
// as it is (with bytes that are not UTF-8 percent-encoded), a file name
// becomes its file link.
std::vector<std::string> links_of(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        GFile* file = g_file_new_for_commandline_arg(mv::link_argument(argument).c_str());
        char* uri = g_file_get_uri(file);
        if (uri) links.emplace_back(uri);
        g_free(uri);
        g_object_unref(file);
    }
    return links;
}

// The token the desktop gave this start, so that the running Morvane may
// raise its window: a desktop that prevents focus stealing lets a window
// come forward only for a start the user asked for. Wayland desktops pass
// it as XDG_ACTIVATION_TOKEN, X11 ones as DESKTOP_STARTUP_ID; the toolkit
// of the running program reads "activation-token" or "desktop-startup-id"
// (GTK 3 only the latter, on either), so both carry whichever was given.
void add_activation_token(GVariantBuilder& platform_data) {
    const auto usable = [](const char* name) -> const char* {
        const char* value = g_getenv(name);
        return value && *value && g_utf8_validate(value, -1, nullptr) ? value : nullptr;
    };
    const char* activation = usable("XDG_ACTIVATION_TOKEN");
    const char* startup = usable("DESKTOP_STARTUP_ID");
    if (!activation) activation = startup;
    if (!startup) startup = activation;
    if (activation) g_variant_builder_add(&platform_data, "{sv}", "activation-token", g_variant_new_string(activation));
    if (startup) g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
}

struct Handover {
    enum class Outcome { Done, NoneRunning, NoAnswer, LinkTooLong, LinksWaiting, Failed };
    Outcome outcome = Outcome::Done;
    std::string error;  // the running program's own words, for Failed
};

// What the running program's answer says happened to the links.
Handover outcome_of(const std::string& id, GError* error) {
    using enum Handover::Outcome;
    if (!error) return {Done, {}};
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return {NoneRunning, {}};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT))
        return {NoAnswer, {}};
    // The running program takes the links where they arrive and answers
    // from there, so any other answer is its refusal: the links are not
    // handed on, and the user hears why.
    gchar* name = g_dbus_error_get_remote_error(error);
    const std::string remote = name ? name : "";
    g_free(name);
    if (remote == id + "." + std::string(mv::link_too_long_error)) return {LinkTooLong, {}};
    if (remote == id + "." + std::string(mv::links_waiting_error)) return {LinksWaiting, {}};
    g_dbus_error_strip_remote_error(error);
    return {Failed, error->message ? error->message : ""};
}

Handover hand_over(const std::string& id, const std::vector<std::string>& links) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return {Handover::Outcome::NoneRunning, {}};
    }
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    add_activation_token(platform_data);
    GVariant* parameters = nullptr;
    const char* method = "Activate";
    if (links.empty()) {
        parameters = g_variant_new("(a{sv})", &platform_data);
    } else {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& link : links) g_variant_builder_add(&uris, "s", link.c_str());
        parameters = g_variant_new("(asa{sv})", &uris, &platform_data);
        method = "Open";
    }
    // Sent straight to the id: the bus answers at once that nobody owns it
    // when Morvane does not run, which saves asking first.
    GVariant* reply = g_dbus_connection_call_sync(bus, id.c_str(), object_path(id).c_str(), "org.freedesktop.Application",
                                                  method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  answer_limit_ms, nullptr, &error);
    if (reply) g_variant_unref(reply);
    Handover result = outcome_of(id, error);
    g_clear_error(&error);
    g_object_unref(bus);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string id(mv::build_settings::identifier);
    std::vector<std::string> arguments;
    bool only_links = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!only_links && argument == "--") {
            only_links = true;
        } else if (!only_links && argument.size() > 1 && argument.front() == '-') {
            if (argument == "-h" || argument == "--help") {
                std::fputs(say(id).usage, stdout);
                return 0;
            }
            const Texts& t = say(id);
            std::fprintf(stderr, "morvane-launch: %s %s (%s)\n", t.unknown_option, argv[i], t.see_help);
            return 2;
        } else {
            arguments.emplace_back(argument);
        }
    }
    const std::vector<std::string> links = links_of(arguments);
    const Handover handover = hand_over(id, links);
    switch (handover.outcome) {
    case Handover::Outcome::Done:
        return 0;
    case Handover::Outcome::NoAnswer: {
        const Texts& t = say(id);
        std::fprintf(stderr, "%s: %s\n", t.cannot_start, t.not_answering);
        return 1;
    }
    case Handover::Outcome::LinkTooLong:
        std::fprintf(stderr, "%s\n", say(id).link_too_long);
        return 1;
    case Handover::Outcome::LinksWaiting:
        std::fprintf(stderr, "%s\n", say(id).links_waiting);
        return 1;
    case Handover::Outcome::Failed:
        std::fprintf(stderr, "%s: %s\n", say(id).not_handed_over, handover.error.c_str());
        return 1;
    case Handover::Outcome::NoneRunning:
        break;
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto shell = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "morvane";
    // The shell gets the links as they would have been handed over, so it
    // reads no option of ours and meets no text the bus would refuse.
    // GLib's slice allocator here keeps what it once held for good: the
    // values the session bus makes of a hand-over of a million links would
    // stay with the shell for its whole run, hundreds of megabytes. With
    // plain malloc they go back to the system once the hand-over is done.
    // Only the environment the shell starts with can choose that.
    g_setenv("G_SLICE", "always-malloc", FALSE);
    std::vector<char*> shell_argv{const_cast<char*>(shell.c_str())};
    for (const auto& link : links) shell_argv.push_back(const_cast<char*>(link.c_str()));
    shell_argv.push_back(nullptr);
    execv(shell.c_str(), shell_argv.data());
    const int failure = errno;
    std::fprintf(stderr, "%s: %s\n", say(id).cannot_start, std::strerror(failure));
    return 1;
}
