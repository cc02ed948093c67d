#include "aktualisierung/helferprozess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
        // Everything the child needs is made before the fork: in a process
        // with threads it may only make async-signal-safe calls.
        std::string pfad = programm.string();
        std::string art = auftrag;
        char* argv[] = {pfad.data(), art.data(), nullptr};
        sigset_t keine;
        sigemptyset(&keine);
        const pid_t shell = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) kind(paar[1], shell, pfad.c_str(), argv, keine);
        const int fehler = errno;
        ::close(paar[1]);
        if (pid_ < 0) {
            ::close(paar[0]);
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
            if (puffer_.size() > protokoll_hoechstlaenge)
                return mv::error("the update helper sent a line longer than the protocol allows");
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
    // The child between fork and exec. The helper ends with the shell: the
    // kernel sends it SIGTERM when the thread that started it ends, which
    // the whole process ending includes, so that an install nobody waits
    // for any longer cannot go on and swap later. A shell that ended before
    // the signal was armed is seen in the parent's id, which is then
    // another. Nothing here returns.
    [[noreturn]] static void kind(int ende, pid_t shell, const char* pfad, char* const argv[],
                                  const sigset_t& keine) {
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != shell) ::_exit(127);
        // Neither a blocked nor an ignored SIGTERM of the shell's thread may
        // keep the helper alive; both would survive the exec.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        if (::sigaction(SIGTERM, &standard, nullptr) != 0 || ::sigprocmask(SIG_SETMASK, &keine, nullptr) != 0)
            ::_exit(127);
        // The socket becomes standard input and output; where it already
        // is one of them, dup2 does nothing and close-on-exec must go.
        for (int ziel : {0, 1}) {
            if (ende == ziel ? ::fcntl(ende, F_SETFD, 0) != 0 : ::dup2(ende, ziel) != ziel) ::_exit(127);
        }
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || (null != 2 && ::dup2(null, 2) != 2)) ::_exit(127);
        if (null == 2) (void)::fcntl(2, F_SETFD, 0);
        // execve, not execvpe: the path is used as it is, never looked up.
        ::execve(pfad, argv, environ);
        ::_exit(127);
    }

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
