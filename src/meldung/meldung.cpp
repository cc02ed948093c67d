#include "meldung/meldung.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "bridge/wartend.hpp"
#include "mv/detached_thread.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

std::atomic<unsigned> offene_meldungen{0};
std::atomic<unsigned> unbeantwortete_meldungen{0};
std::atomic<bool> server_stumm{false};

namespace {

using Uhrzeit = std::chrono::steady_clock::time_point;

bool betriebssystem_faden(mv::Task task) { return mv::start_detached(std::move(task)); }

std::atomic<FadenStarter> starter{betriebssystem_faden};

Uhrzeit echte_zeit() { return std::chrono::steady_clock::now(); }
std::atomic<Uhrzeit (*)()> uhr{echte_zeit};
std::atomic<void (*)(std::chrono::nanoseconds)> warten_statt{nullptr};

mv::Notification mitteilung(const Meldung& meldung) { return {meldung.titel, meldung.text}; }

}  // namespace

bool faden_starten(mv::Task task) { return starter.load()(std::move(task)); }
void faden_starter_setzen(FadenStarter s) { starter.store(s ? s : betriebssystem_faden); }

void meldeuhr_setzen(Meldeuhr neu) {
    uhr.store(neu.jetzt ? neu.jetzt : echte_zeit);
    warten_statt.store(neu.warten);
}

struct Bericht::Zustand {
    std::mutex mutex;
    std::condition_variable gemeldet;
    // When the posting began, to tell an answer within the wait from a late one.
    Uhrzeit begonnen = uhr.load()();
    // The report, while `notify` still listens.
    std::optional<bool> wert;
    // The thread has reported, or ended without reporting.
    bool beendet = false;
    // `notify` has answered; what the thread reports now is lost to it.
    bool verworfen = false;

    // The thread's first word, under the lock. It is counted out of the
    // unanswered postings before `notify` can see it, so a call right after
    // never takes this posting for one still open. Only an answer within the
    // wait shows that the server answers again: a late one, or the failure
    // of a call that timed out, leaves a silent server silent, so that it
    // cannot make the window wait once more for every answer it drags out.
    void beenden(std::optional<bool> posted) {
        if (beendet) return;
        beendet = true;
        if (posted && !verworfen) wert = posted;
        // The server's state first: whoever sees this posting counted out
        // sees, too, whether its answer showed the server answering again.
        if (posted && uhr.load()() - begonnen < bericht_frist) server_stumm.store(false);
        unbeantwortete_meldungen.fetch_sub(1);
        gemeldet.notify_all();
    }
};

Bericht::Bericht() : zustand_(std::make_shared<Zustand>()) { unbeantwortete_meldungen.fetch_add(1); }
Bericht::Bericht(Bericht&& other) noexcept : zustand_(std::move(other.zustand_)) {}

Bericht::~Bericht() {
    if (!zustand_) return;
    std::lock_guard lock(zustand_->mutex);
    zustand_->beenden(std::nullopt);
}

void Bericht::senden(bool posted) {
    if (!zustand_) return;
    std::lock_guard lock(zustand_->mutex);
    zustand_->beenden(posted);
}

std::string ziel_pruefen(const std::optional<std::string>& target) {
    if (!target || target->empty() || target->front() != '/' || target->starts_with("//") ||
        target->size() > ziel_grenze)
        return "/";
    return *target;
}

std::string zeichen_kuerzen(const std::string& text, std::size_t limit) {
    std::size_t zeichen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character begins at every byte that is no continuation byte, so
        // the cut never falls inside one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (zeichen == limit) return text.substr(0, i);
            ++zeichen;
        }
    }
    return text;
}

Meldung meldung_regeln(const std::string& title, const std::string& text, const std::optional<std::string>& target) {
    return {zeichen_kuerzen(title, titel_grenze), zeichen_kuerzen(text, meldungstext_grenze), ziel_pruefen(target)};
}

bool notify(mv::App& app, const std::string& title, const std::string& text, const std::optional<std::string>& target) {
    Meldung meldung = meldung_regeln(title, text, target);
    // The window waits for the server only while the server has answered
    // every earlier posting; otherwise any number of notifications against a
    // server that never answers would each block it again.
    const bool darf_warten = !server_stumm.load() && unbeantwortete_meldungen.load() == 0;
    if (offene_meldungen.fetch_add(1) < meldungen_grenze) {
        Bericht bericht;
        auto zustand = bericht.zustand_;
        mv::Task faden = [bericht = std::move(bericht), &app, meldung]() mutable {
            meldung_zeigen(std::move(bericht), app, std::move(meldung));
        };
        if (faden_starten(std::move(faden))) {
            const auto gekommen = [&] { return zustand->beendet; };
            std::unique_lock lock(zustand->mutex);
            if (darf_warten) {
                if (auto statt = warten_statt.load()) {
                    lock.unlock();
                    statt(bericht_frist);
                    lock.lock();
                } else {
                    zustand->gemeldet.wait_for(lock, bericht_frist, gekommen);
                }
                if (!gekommen()) server_stumm.store(true);
            }
            const bool antwort = zustand->wert.value_or(true);
            // Whatever the thread reports from now on is lost.
            zustand->verworfen = true;
            return antwort;
        }
        // Without a thread the notification is still shown, as one above the
        // limit is: nobody follows its click.
    }
    offene_meldungen.fetch_sub(1);
    // Posting from here would block the window on a server that does not
    // answer; the notification could not be shown, and the answer says so.
    if (!darf_warten) return false;
    const Uhrzeit beginn = uhr.load()();
    const bool gezeigt = static_cast<bool>(app.post_notification(mitteilung(meldung)));
    // A refusal comes at once; a failure that took most of the posting's
    // time limit is a server that did not answer.
    if (!gezeigt && uhr.load()() - beginn >= bericht_frist / 2) server_stumm.store(true);
    return gezeigt;
}

void meldung_zeigen(Bericht bericht, mv::App& app, Meldung meldung) {
    auto antwort = app.post_notification_and_wait(mitteilung(meldung), [&bericht] { bericht.senden(true); });
    if (!antwort) {
        bericht.senden(false);
    } else if (*antwort == mv::NotificationResponse::Clicked) {
        klick_einreihen(app, app.state<Wartend>(), meldung.ziel);
    }
    offene_meldungen.fetch_sub(1);
}

void klick_melden(mv::App& app) {
    zeige_hauptfenster(app);
    anstossen(app, "click");
}

}  // namespace morvane
