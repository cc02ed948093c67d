#include "aktualisierung/helferprozess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace morvane {

namespace {

using Uhr = std::chrono::steady_clock;

// One run of the helper: its process and the shell's end of the socket
// that is the helper's standard input and output. Whatever way the run
// ends, the process is reaped; one still running then is killed.
class Lauf {
public:
    ~Lauf() { beenden(std::chrono::milliseconds(0)); }

    mv::Result<void> starten(const std::filesystem::path& programm, const char* auftrag) {
        int paar[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, paar) != 0)
            return mv::error(std::string("cannot start the update helper: ") + std::strerror(errno));
        posix_spawn_file_actions_t aktionen;
        posix_spawn_file_actions_init(&aktionen);
        posix_spawn_file_actions_adddup2(&aktionen, paar[1], 0);
        posix_spawn_file_actions_adddup2(&aktionen, paar[1], 1);
        posix_spawn_file_actions_addopen(&aktionen, 2, "/dev/null", O_WRONLY, 0);
        std::string pfad = programm.string();
        std::string art = auftrag;
        char* argv[] = {pfad.data(), art.data(), nullptr};
        // posix_spawn, not posix_spawnp: the path is used as it is.
        const int fehler = ::posix_spawn(&pid_, pfad.c_str(), &aktionen, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&aktionen);
        ::close(paar[1]);
        if (fehler != 0) {
            ::close(paar[0]);
            pid_ = -1;
            return mv::error("cannot start the update helper: " + std::string(std::strerror(fehler)));
        }
        fd_ = paar[0];
        return {};
    }

    mv::Result<void> senden(const std::string& zeile) {
        size_t gesendet = 0;
        while (gesendet < zeile.size()) {
            // MSG_NOSIGNAL: a helper that is gone must not end the shell.
            ssize_t n = ::send(fd_, zeile.data() + gesendet, zeile.size() - gesendet, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return mv::error("the update helper stopped reading");
            gesendet += static_cast<size_t>(n);
        }
        return {};
    }

    // The next line, without its line feed. Fails on the end of the output,
    // a line longer than the protocol allows, or the deadline.
    mv::Result<std::string> zeile(std::optional<Uhr::time_point> frist) {
        for (;;) {
            if (auto ende = puffer_.find('\n'); ende != std::string::npos) {
                std::string z = puffer_.substr(0, ende);
                puffer_.erase(0, ende + 1);
                return z;
            }
            if (puffer_.size() > protokoll_hoechstlaenge) return mv::error("the update helper said too much");
            int warten = -1;
            if (frist) {
                auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*frist - Uhr::now()).count();
                if (rest <= 0) return mv::error("the update helper took too long");
                warten = static_cast<int>(std::min<long long>(rest, 60'000));
            }
            pollfd p{fd_, POLLIN, 0};
            int bereit = ::poll(&p, 1, warten);
            if (bereit < 0 && errno == EINTR) continue;
            if (bereit < 0) return mv::error("cannot read from the update helper");
            if (bereit == 0) continue;
            char stueck[64 * 1024];
            ssize_t n = ::recv(fd_, stueck, sizeof stueck, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return mv::error("the update helper ended without a result");
            puffer_.append(stueck, static_cast<size_t>(n));
        }
    }

    // Closes the socket and reaps the helper, waiting at most `nachlauf`
    // for it to end on its own. Answers whether it ended with status 0.
    bool beenden(std::chrono::milliseconds nachlauf) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (pid_ < 0) return false;
        const auto frist = Uhr::now() + nachlauf;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) {
                pid_ = -1;
                return false;
            }
            if (r == 0 && Uhr::now() >= frist) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                pid_ = -1;
                return false;
            }
            if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string puffer_;
};

}  // namespace

std::optional<std::filesystem::path> updater_programm(const std::optional<std::string>& programmpfad) {
    if (!programmpfad) return std::nullopt;
    const std::filesystem::path pfad(*programmpfad);
    if (!pfad.is_absolute()) return std::nullopt;
    return pfad.parent_path() / updater_programm_name;
}

namespace {

// One request to the helper and its final answer. An administrator's swap
// the helper asks for is run through `administrator`, at most once and only
// for the installed folder the shell named.
mv::Result<ProtokollJson> ausfuehren(const std::optional<std::filesystem::path>& programm, const char* auftrag,
                                     const ProtokollJson& anfrage, std::optional<Uhr::time_point> frist,
                                     const AdministratorTausch* administrator, const std::string& ordner,
                                     std::chrono::milliseconds nachlauf) {
    if (!programm) return mv::error("the update helper is missing");
    Lauf lauf;
    if (auto ok = lauf.starten(*programm, auftrag); !ok) return mv::error(ok.error());
    if (auto ok = lauf.senden(nachricht_zeile(anfrage)); !ok)
        return mv::error(ok.error());
    bool gefragt = false;
    for (;;) {
        auto zeile = lauf.zeile(frist);
        if (!zeile) return mv::error(zeile.error());
        auto nachricht = zeile_lesen(*zeile);
        if (!nachricht) return mv::error("the update helper: " + nachricht.error());
        if (auto bitte = administrator_anfrage(*nachricht)) {
            if (!administrator || !*administrator || gefragt || bitte->installiert != ordner)
                return mv::error("the update helper asked for what it may not");
            gefragt = true;
            auto getauscht = (*administrator)(*bitte);
            if (auto ok = lauf.senden(getauscht ? erfolg_zeile() : fehler_zeile(getauscht.error())); !ok)
                return mv::error(ok.error());
            continue;
        }
        auto ergebnis = ergebnis_lesen(*nachricht);
        // Only a helper that then ends cleanly has answered; one that
        // crashes after its message, or lingers, has failed.
        if (!lauf.beenden(nachlauf)) return mv::error("the update helper did not end cleanly");
        return ergebnis;
    }
}

}  // namespace

mv::Result<std::optional<Angebot>> HelferAktualisierer::suchen(const std::string& url) {
    const auto frist = Uhr::now() + einstellungen_.zeitlimit + pruefung_zusatz;
    auto antwort = ausfuehren(programm_, "check", {{"settings", einstellungen_json(einstellungen_)}, {"url", url}},
                              frist, nullptr, einstellungen_.installierter_ordner, nachlauf);
    if (!antwort) return mv::error(antwort.error());
    if (antwort->is_null()) return std::optional<Angebot>{};
    auto angebot = angebot_lesen(*antwort);
    if (!angebot) return mv::error(angebot.error());
    // What decides where and against which key an install goes is the
    // shell's own, never what came back from reading the manifest.
    angebot->oeffentlicher_schluessel = einstellungen_.oeffentlicher_schluessel;
    angebot->installierter_ordner = einstellungen_.installierter_ordner;
    angebot->programm = einstellungen_.programm;
    angebot->aktuelle_version = einstellungen_.aktuelle_version;
    return std::optional<Angebot>(std::move(*angebot));
}

mv::Result<void> HelferAktualisierer::installieren(const Angebot& angebot) {
    Angebot eigenes = angebot;
    eigenes.oeffentlicher_schluessel = einstellungen_.oeffentlicher_schluessel;
    eigenes.installierter_ordner = einstellungen_.installierter_ordner;
    eigenes.programm = einstellungen_.programm;
    auto antwort = ausfuehren(programm_, "install", {{"offer", angebot_json(eigenes)}}, std::nullopt, &administrator_,
                              einstellungen_.installierter_ordner, nachlauf);
    if (!antwort) return mv::error(antwort.error());
    return {};
}

}  // namespace morvane
