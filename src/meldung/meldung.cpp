#include "meldung/meldung.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "bridge/wartend.hpp"
#include "mv/detached_thread.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

std::atomic<unsigned> offene_meldungen{0};

namespace {

using Uhr = std::chrono::steady_clock;

bool betriebssystem_faden(mv::Task task) { return mv::start_detached(std::move(task)); }

std::atomic<FadenStarter> starter{betriebssystem_faden};

mv::Notification mitteilung(const Meldung& meldung) { return {meldung.titel, meldung.text}; }

}  // namespace

bool faden_starten(mv::Task task) { return starter.load()(std::move(task)); }
void faden_starter_setzen(FadenStarter s) { starter.store(s ? s : betriebssystem_faden); }

struct Bericht::Zustand {
    std::mutex mutex;
    // The first report, kept until the answer is in place.
    std::optional<bool> wert;
    Antwort antworten;
    bool beantwortet = false;

    // The first word counts: the thread's report, its end without one, or
    // the deadline, whichever comes first. The answer is given outside the
    // lock, since it may run the page's reply.
    void geben(bool posted) {
        Antwort jetzt;
        {
            std::lock_guard lock(mutex);
            if (beantwortet || wert) return;
            if (!antworten) {
                wert = posted;
                return;
            }
            beantwortet = true;
            jetzt = std::move(antworten);
        }
        jetzt(posted);
    }

    // The answer is put in place once the thread runs; a report that came
    // before is given at once.
    void ansetzen(Antwort antwort) {
        bool posted = false;
        {
            std::lock_guard lock(mutex);
            if (!wert) {
                antworten = std::move(antwort);
                return;
            }
            posted = *wert;
            beantwortet = true;
        }
        antwort(posted);
    }
};

Bericht::Bericht() : zustand_(std::make_shared<Zustand>()) {}
Bericht::Bericht(Bericht&& other) noexcept : zustand_(std::move(other.zustand_)) {}

Bericht::~Bericht() {
    // A thread that ends without reporting counts as a wait that ran out.
    if (zustand_) zustand_->geben(true);
}

void Bericht::senden(bool posted) {
    if (zustand_) zustand_->geben(posted);
}

namespace {

// The deadlines of the answers still open, oldest first, watched by one
// thread that runs while any is left. Deadlines come in the order of the
// calls, so the first one is always the nearest.
struct Fristen {
    std::mutex mutex;
    std::condition_variable neu;
    std::deque<std::pair<Uhr::time_point, std::weak_ptr<Bericht::Zustand>>> offen;
    bool wache = false;
};

// Never destroyed: its thread may still run while the process ends.
Fristen& fristen() {
    static Fristen* f = new Fristen;
    return *f;
}

void fristen_wachen() {
    Fristen& f = fristen();
    std::unique_lock lock(f.mutex);
    while (!f.offen.empty()) {
        const auto [frist, bericht] = f.offen.front();
        auto zustand = bericht.lock();
        if (zustand && Uhr::now() < frist) {
            f.neu.wait_until(lock, frist);
            continue;
        }
        f.offen.pop_front();
        if (!zustand) continue;
        lock.unlock();
        // No report in time: the answer is true.
        zustand->geben(true);
        zustand.reset();
        lock.lock();
    }
    f.wache = false;
}

void frist_setzen(const std::shared_ptr<Bericht::Zustand>& zustand) {
    Fristen& f = fristen();
    {
        std::lock_guard lock(f.mutex);
        f.offen.emplace_back(Uhr::now() + std::chrono::duration_cast<Uhr::duration>(bericht_frist), zustand);
        if (std::exchange(f.wache, true)) return;
    }
    if (faden_starten(fristen_wachen)) return;
    // Nobody can watch the time: every open answer is given now, as after a
    // wait that ran out, rather than late.
    std::deque<std::pair<Uhr::time_point, std::weak_ptr<Bericht::Zustand>>> offen;
    {
        std::lock_guard lock(f.mutex);
        f.wache = false;
        offen.swap(f.offen);
    }
    for (auto& [frist, bericht] : offen)
        if (auto z = bericht.lock()) z->geben(true);
}

// Notifications above the limit, posted without following them one after
// the other by one thread that runs while any waits. Each must be taken by
// its deadline; as deadlines come in the order of the calls, the one before
// it never keeps it past its own.
struct Direkt {
    Meldung meldung;
    Antwort antworten;
    Uhr::time_point frist;
};

struct Direktpost {
    std::mutex mutex;
    std::deque<Direkt> warten;
    bool postet = false;
};

Direktpost& direktpost() {
    static Direktpost* d = new Direktpost;
    return *d;
}

void direkt_abarbeiten(mv::App& app) {
    Direktpost& d = direktpost();
    for (;;) {
        Direkt naechste;
        {
            std::lock_guard lock(d.mutex);
            if (d.warten.empty()) {
                d.postet = false;
                return;
            }
            naechste = std::move(d.warten.front());
            d.warten.pop_front();
        }
        // One whose time ran out while it waited is not shown.
        const bool gezeigt = Uhr::now() < naechste.frist &&
                             static_cast<bool>(app.post_notification(mitteilung(naechste.meldung), naechste.frist));
        naechste.antworten(gezeigt);
    }
}

void direkt_posten(mv::App& app, Meldung meldung, Antwort antworten) {
    Direktpost& d = direktpost();
    {
        std::unique_lock lock(d.mutex);
        if (d.warten.size() >= direkt_grenze) {
            lock.unlock();
            return antworten(false);
        }
        d.warten.push_back({std::move(meldung), std::move(antworten),
                            Uhr::now() + std::chrono::duration_cast<Uhr::duration>(bericht_frist)});
        if (std::exchange(d.postet, true)) return;
    }
    if (faden_starten([&app] { direkt_abarbeiten(app); })) return;
    std::deque<Direkt> liegen;
    {
        std::lock_guard lock(d.mutex);
        d.postet = false;
        liegen.swap(d.warten);
    }
    // Posting from the window's thread could hold it for as long as the
    // server takes: without a thread the notification is not shown, and the
    // answer says so.
    for (auto& direkt : liegen) direkt.antworten(false);
}

}  // namespace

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

void notify(mv::App& app, const std::string& title, const std::string& text, const std::optional<std::string>& target,
            Antwort antworten) {
    Meldung meldung = meldung_regeln(title, text, target);
    if (offene_meldungen.fetch_add(1) < meldungen_grenze) {
        Bericht bericht;
        auto zustand = bericht.zustand_;
        mv::Task faden = [bericht = std::move(bericht), &app, meldung]() mutable {
            meldung_zeigen(std::move(bericht), app, std::move(meldung));
        };
        if (faden_starten(std::move(faden))) {
            zustand->ansetzen(std::move(antworten));
            frist_setzen(zustand);
            return;
        }
        // Without a thread the notification is still shown, as one above the
        // limit is: nobody follows its click.
    }
    offene_meldungen.fetch_sub(1);
    direkt_posten(app, std::move(meldung), std::move(antworten));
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
