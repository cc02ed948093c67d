// The update helper: checks the manifest or downloads, verifies, extracts
// and swaps in an update for the shell, in a process of its own. It lies in
// the application folder beside the shell, which starts it with one word
// ("check" or "install") and speaks the line protocol of protokoll.hpp over
// its standard input and output. It ends with status 0 once it has written
// its final message, whether that reports success or failure, and with the
// shell, by the signal the shell arms when it starts it.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "aktualisierung/installation.hpp"
#include "aktualisierung/protokoll.hpp"
#include "aktualisierung/suche.hpp"

namespace morvane {
namespace {

// Reads one line from standard input, at most the protocol's length. What
// came after the line stays for the next call.
mv::Result<std::string> zeile_holen() {
    static std::string rest;
    for (;;) {
        if (auto ende = rest.find('\n'); ende != std::string::npos) {
            std::string zeile = rest.substr(0, ende);
            rest.erase(0, ende + 1);
            return zeile;
        }
        if (rest.size() > protokoll_hoechstlaenge) return mv::error("the request is too long");
        char stueck[64 * 1024];
        ssize_t n = ::read(0, stueck, sizeof stueck);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return mv::error("the shell closed the connection");
        rest.append(stueck, static_cast<size_t>(n));
    }
}

bool schreiben(const std::string& zeile) {
    size_t geschrieben = 0;
    while (geschrieben < zeile.size()) {
        ssize_t n = ::write(1, zeile.data() + geschrieben, zeile.size() - geschrieben);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        geschrieben += static_cast<size_t>(n);
    }
    return true;
}

// The shell runs the administrator's swap: the prompt belongs to the
// desktop session the shell runs in.
mv::Result<void> als_administrator(const fs::path& archiv, const std::string& signatur, const fs::path& installiert) {
    if (!schreiben(administrator_zeile({archiv.string(), signatur, installiert.string()})))
        return mv::error("the shell is gone");
    auto antwort = zeile_holen();
    if (!antwort) return mv::error(antwort.error());
    auto nachricht = zeile_lesen(*antwort);
    if (!nachricht) return mv::error(nachricht.error());
    auto ergebnis = ergebnis_lesen(*nachricht);
    if (!ergebnis) return mv::error(ergebnis.error());
    return {};
}

// Whether the shell still waits for this install's answer. A shell that
// ended, or gave up and closed its end of the connection, has hung up (its
// end is closed on exec, so no other program keeps it open), and the swap
// is then never made. Once the answer is yes, the signals that end the
// helper with the shell are held back until it ends, so that the swap and
// its clean-up are never cut in half: a swap made in two renames would
// otherwise leave no installed program at all.
bool shell_wartet() {
    // Hang-up and errors are reported whatever is asked for; POLLRDHUP
    // shows a peer that shut its end down.
    pollfd p{0, POLLRDHUP, 0};
    int bereit;
    do bereit = ::poll(&p, 1, 0);
    while (bereit < 0 && errno == EINTR);
    if (bereit < 0 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) return false;
    sigset_t ende;
    sigemptyset(&ende);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ende, signal);
    return ::sigprocmask(SIG_BLOCK, &ende, nullptr) == 0;
}

std::string pruefen(const ProtokollJson& anfrage) {
    auto einstellungen = einstellungen_lesen(anfrage.value("settings", ProtokollJson()));
    auto url = anfrage.find("url");
    if (!einstellungen || url == anfrage.end() || !url->is_string()) return fehler_zeile("malformed check request");
    // A check is the next chance to remove what an updater that was killed
    // left behind.
    reste_entfernen(standard_umgebung(), einstellungen->installierter_ordner);
    auto gefunden = update_pruefen(*einstellungen, url->get<std::string>());
    if (!gefunden) return fehler_zeile(gefunden.error());
    return erfolg_zeile(*gefunden ? angebot_json(**gefunden) : ProtokollJson());
}

std::string installieren(const ProtokollJson& anfrage) {
    auto angebot = angebot_lesen(anfrage.value("offer", ProtokollJson()));
    if (!angebot) return fehler_zeile("malformed install request");
    Installationsumgebung umgebung = standard_umgebung();
    umgebung.als_administrator = als_administrator;
    umgebung.noch_gewollt = shell_wartet;
    auto ok = morvane::installieren(*angebot, umgebung);
    return ok ? erfolg_zeile() : fehler_zeile(ok.error());
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
    using namespace morvane;
    const std::string_view auftrag = argc == 2 ? argv[1] : "";
    if (auftrag != "check" && auftrag != "install") {
        std::fputs("usage: morvane-updater check|install (a request line on standard input)\n", stderr);
        return 2;
    }
    auto zeile = zeile_holen();
    if (!zeile) return 2;
    auto anfrage = zeile_lesen(*zeile);
    if (!anfrage) return schreiben(fehler_zeile("malformed request")) ? 0 : 2;
    const std::string antwort = auftrag == "check" ? pruefen(*anfrage) : installieren(*anfrage);
    return schreiben(antwort) ? 0 : 2;
}
