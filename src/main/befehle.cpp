/*
 * Maps the page's command calls to the shell's handlers. befehl_verteilen finds the table entry by
 * name and takes the arguments out in parameter order with argumente_nehmen. It wraps them, with
 * the app, the pending-item store and the responder, in an Aufruf, and runs the entry's body
 * either at once (Sofort) or on a spawned task (Aufgabe). Each body answers through the Aufruf's
 * responder; most pass a feature module's result through or turn its error into a rejection.
 */
#include "main/befehle.hpp"

#include "aktualisierung/pruefung.hpp"

#include "bridge/anmelden.hpp"
#include "bridge/speicher.hpp"
#include "bridge/wartend.hpp"
#include "einstellungen/einstellungen.hpp"
#include "fenster/fenster.hpp"
#include "fenster/pruefungen.hpp"
#include "meldung/meldung.hpp"
#include "mv/detached_thread.hpp"
#include "mv/memory.hpp"
#include "mv/url.hpp"
#include "sprache/sprache.hpp"

namespace morvane {

namespace {

// From this many items on, a take is written out on a thread of its own: a
// hand-over of many links ends in one take, and turning all of them into the
// answer's text, or even letting go of the list's counts, must not hold the
// window. The list itself is emptied here, on the main thread, so no item can
// be taken twice.
constexpr std::size_t langer_take = 1024;

// Empties the list on the calling thread; a short take is answered right here, so only takes of
// 1024 or more items pay for a thread.
void take(Aufruf& a, GesperrteListe& liste) {
    auto genommen = liste.ausraeumen();
    if (genommen.size() < langer_take) return a.antworten(mv::Json(std::move(genommen).liste()));
    // The taken items and the responder move into one shared block, so the closure can carry them
    // to whichever thread runs it; both are moved out once, when it runs.
    auto auftrag = std::make_shared<std::pair<Genommen, mv::Responder>>(std::move(genommen), std::move(a.responder));
    auto antworten = [auftrag] {
        std::move(auftrag->second).resolve(mv::Json(std::move(auftrag->first).liste()));
        // The list is gone with its answer; what it held goes back to the
        // system rather than staying with the process.
        mv::give_back_memory();
    };
    if (mv::start_detached(antworten)) return;
    // No thread to be had: the answer is written here after all, late
    // rather than lost.
    antworten();
}

void take_auth_redirects(Aufruf& a) { take(a, a.wartend.rueckspruenge); }
void take_notification_clicks(Aufruf& a) { take(a, a.wartend.klicks); }
void take_navigation(Aufruf& a) { take(a, a.wartend.navigation); }

// Answered when the notification's report comes, or its time runs out, on
// whichever thread that is: the window's thread does not wait for it.
void notify_befehl(Aufruf& a) {
    // Arguments 0 to 2 are the title, the text and the optional target, in table order; the
    // responder moves into the callback, so this Aufruf's own responder is spent after this line.
    notify(a.app, a.text(0), a.text(1), a.optionaler_text(2),
           [responder = std::move(a.responder)](bool posted) mutable { std::move(responder).resolve(posted); });
}

void open_in_main_befehl(Aufruf& a) { a.antworten(open_in_main(a.app, a.wartend, a.text(0))); }

void open_external(Aufruf& a) {
    auto url = mv::url::parse(a.text(0));
    if (!url) return a.scheitern("invalid url");
    const auto scheme = url->scheme();
    const bool passes = scheme == "mailto" || ((scheme == "http" || scheme == "https") && url->host());
    if (!passes) return a.scheitern("scheme");
    if (!a.app.open_url(url->href())) return a.scheitern("browser");
    a.antworten(true);
}

void set_title(Aufruf& a) {
    std::string title = titel_bereinigen(a.text(0));
    if (title.empty()) title = produktname;
    // The title goes to the calling window's label; if that window is gone, the call still answers
    // null.
    if (auto window = a.app.window(a.fenster)) (void)window->set_title(title);
    a.antworten(nullptr);
}

// open_payment and apple_sign_in are routed here, so both always reject with "off".
void aus(Aufruf& a) { a.scheitern("off"); }

void testhook_close(Aufruf& a) { a.antworten(false); }
void testhook_null(Aufruf& a) { a.antworten(nullptr); }

void open_window_befehl(Aufruf& a) {
    auto opened = open_window(a.app, a.text(0), a.text(1), a.optionaler_text(2));
    if (!opened) return a.scheitern(opened.error());
    a.antworten(*opened);
}

void secure_get_befehl(Aufruf& a) {
    auto value = secure_get(a.app, a.text(0));
    if (!value) return a.scheitern(value.error());
    // The result is an optional inside a Result: a failure rejects, an absent value answers null,
    // and a present one answers the value itself.
    a.antworten(*value ? mv::Json(**value) : mv::Json(nullptr));
}

void secure_set_befehl(Aufruf& a) {
    auto done = secure_set(a.app, a.text(0), a.text(1));
    if (!done) return a.scheitern(done.error());
    a.antworten(nullptr);
}

void secure_remove_befehl(Aufruf& a) {
    auto done = secure_remove(a.app, a.text(0));
    if (!done) return a.scheitern(done.error());
    a.antworten(nullptr);
}

void save_file_befehl(Aufruf& a) {
    auto saved = save_file(a.app, a.fenster, a.text(0), a.text(1));
    if (!saved) return a.scheitern(saved.error());
    a.antworten(*saved);
}

void open_auth_befehl(Aufruf& a) {
    auto antwort = open_auth(a.app, a.fenster, a.text(0), a.optionaler_text(1));
    if (antwort.fehler) return a.scheitern(*antwort.fehler);
    a.antworten(std::move(antwort.wert));
}

void cancel_auth_befehl(Aufruf& a) { a.antworten(cancel_auth(a.app)); }

void check_for_updates_befehl(Aufruf& a) { check_for_updates(a.app, std::move(a.responder)); }

// Names a JSON value's kind for argument errors. Floats are tested before is_number so they are
// not called integers, and anything not matched above is called a map.
const char* json_art(const mv::Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_number_float()) return "floating point number";
    if (v.is_number()) return "integer";
    if (v.is_string()) return "string";
    if (v.is_array()) return "sequence";
    return "map";
}

void set_language_befehl(Aufruf& a) { a.antworten(set_language(a.app, a.text(0))); }

void get_shell_setting_befehl(Aufruf& a) {
    auto wert = get_shell_setting(a.app, a.text(0));
    if (!wert) return a.scheitern(wert.error());
    a.antworten(*wert);
}

void set_shell_setting_befehl(Aufruf& a) {
    auto wert = set_shell_setting(a.app, a.text(0), a.werte[1]);
    if (!wert) return a.scheitern(wert.error());
    a.antworten(*wert);
}

// close_request_shown always rejects with "unavailable"; close_request_answer_befehl also always
// rejects, with the text close_request_answer gives for the answer.
void close_request_shown(Aufruf& a) { a.scheitern("unavailable"); }

void close_request_answer_befehl(Aufruf& a) { a.scheitern(close_request_answer(a.text(1))); }

}  // namespace

const std::vector<Befehl>& befehlstabelle() {
    using enum Art;
    using enum Klasse;
    // Built once on first call; befehl_finden hands out pointers into it, which stay valid for the
    // rest of the program, and the spawned tasks of befehl_verteilen rely on that.
    static const std::vector<Befehl> table = {
        {"notify", Sofort, {{"title", Text}, {"text", Text}, {"target", OptionalerText}}, notify_befehl},
        {"open_in_main", Sofort, {{"path", Text}}, open_in_main_befehl},
        {"take_auth_redirects", Sofort, {}, take_auth_redirects},
        {"take_notification_clicks", Sofort, {}, take_notification_clicks},
        {"take_navigation", Sofort, {}, take_navigation},
        {"open_external", Sofort, {{"url", Text}}, open_external},
        {"set_title", Sofort, {{"title", Text}}, set_title},
        {"open_payment", Sofort, {{"url", Text}, {"returnPrefix", Text}}, aus},
        {"testhook_close", Sofort, {{"label", Text}}, testhook_close},
        {"testhook_result", Sofort, {{"name", Text}, {"json", Text}}, testhook_null},
        {"testhook_update", Sofort, {}, testhook_null},
        {"apple_sign_in", Aufgabe, {{"nonce", Text}}, aus},
        {"secure_get", Aufgabe, {{"key", Text}}, secure_get_befehl},
        {"secure_set", Aufgabe, {{"key", Text}, {"value", Text}}, secure_set_befehl},
        {"secure_remove", Aufgabe, {{"key", Text}}, secure_remove_befehl},
        {"save_file", Aufgabe, {{"name", Text}, {"text", Text}}, save_file_befehl},
        {"open_auth", Aufgabe, {{"url", Text}, {"via", OptionalerText}}, open_auth_befehl},
        {"cancel_auth", Aufgabe, {}, cancel_auth_befehl},
        {"open_window", Aufgabe, {{"path", Text}, {"key", Text}, {"title", OptionalerText}}, open_window_befehl},
        {"check_for_updates", Aufgabe, {}, check_for_updates_befehl},
        {"set_language", Aufgabe, {{"lang", Text}}, set_language_befehl},
        {"get_shell_setting", Aufgabe, {{"key", Text}}, get_shell_setting_befehl},
        {"set_shell_setting", Aufgabe, {{"key", Text}, {"value", Beliebig}}, set_shell_setting_befehl},
        {"close_request_shown", Aufgabe, {}, close_request_shown},
        {"close_request_answer", Aufgabe, {{"id", Ganzzahl}, {"answer", Text}}, close_request_answer_befehl},
    };
    return table;
}

const Befehl* befehl_finden(std::string_view name) {
    // Names are compared whole and byte for byte: no trimming, no case folding.
    for (const auto& befehl : befehlstabelle())
        if (befehl.name.size() == name.size() && befehl.name == name) return &befehl;
    // An unknown name gives nullptr, which befehl_verteilen turns into false, with the request
    // left as it was.
    return nullptr;
}

mv::Result<std::vector<mv::Json>> argumente_nehmen(const Befehl& befehl, mv::Json args) {
    std::vector<mv::Json> werte;
    werte.reserve(befehl.parameter.size());
    for (const auto& p : befehl.parameter) {
        const std::string key(p.key);
        const std::string prefix = "invalid args `" + key + "` for command `" + std::string(befehl.name) + "`: ";
        // Only the keys the command names are looked up, so any extra keys in args are ignored.
        auto it = args.find(key);
        if (it == args.end()) {
            // A missing optional text becomes null, so every later argument keeps its table index;
            // Aufruf::optionaler_text reads that null as no value.
            if (p.art == Art::OptionalerText) {
                werte.emplace_back(nullptr);
                continue;
            }
            // For secure_get without "key", the text reads: invalid args `key` for command
            // `secure_get`: command secure_get missing required key key.
            return mv::error(prefix + "command " + std::string(befehl.name) + " missing required key " + key);
        }
        mv::Json& v = *it;
        auto falsch = [&](const char* expected) {
            return mv::error(prefix + "invalid type: " + json_art(v) + ", expected " + expected);
        };
        switch (p.art) {
        case Art::Text:
            if (!v.is_string()) return falsch("a string");
            break;
        case Art::OptionalerText:
            if (!v.is_string() && !v.is_null()) return falsch("a string or null");
            break;
        case Art::Ganzzahl:
            // Accepts unsigned integers and signed ones of at least 0: 5 passes, while -1 and 2.5
            // are refused.
            if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
                return falsch("a non-negative integer");
            break;
        case Art::Beliebig:
            break;
        }
        // Moved, never copied: a value is the page's and may be large or deep,
        // and each argument key is taken only once.
        werte.push_back(std::move(v));
    }
    return werte;
}

bool befehl_verteilen(mv::App& app, mv::CommandRequest& request) {
    const Befehl* befehl = befehl_finden(request.name);
    if (!befehl) return false;
    // Captures the table entry by pointer; the entry is static, so the closure stays valid when it
    // is copied into a spawned task.
    auto ausfuehren = [&app, befehl](std::string fenster, mv::Json args, mv::Responder responder) {
        auto werte = argumente_nehmen(*befehl, std::move(args));
        // A bad argument rejects through the same responder, so the call still gets its one answer
        // and the body never runs.
        if (!werte) return std::move(responder).reject(werte.error());
        Aufruf aufruf{app, app.state<Wartend>(), std::move(fenster), std::move(*werte), std::move(responder)};
        befehl->koerper(aufruf);
    };
    // Sofort commands run on the thread that delivered the request; Aufgabe commands are moved
    // into a task from app.spawn, so their work does not run there.
    if (befehl->klasse == Klasse::Sofort) {
        ausfuehren(std::move(request.window_label), std::move(request.args), std::move(request.responder));
    } else {
        app.spawn([ausfuehren, fenster = std::move(request.window_label), args = std::move(request.args),
                   responder = std::move(request.responder)]() mutable {
            ausfuehren(std::move(fenster), std::move(args), std::move(responder));
        });
    }
    // True means the request was taken: its window label, args and responder have been moved out,
    // whether or not the arguments turn out valid.
    return true;
}

}  // namespace morvane
