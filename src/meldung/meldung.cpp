#include "meldung/meldung.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "bridge/wartend.hpp"
#include "mv/detached_thread.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

std::atomic<unsigned> offene_meldungen{0};

namespace {

bool betriebssystem_faden(mv::Task task) { return mv::start_detached(std::move(task)); }

std::atomic<FadenStarter> starter{betriebssystem_faden};

mv::Notification mitteilung(const Meldung& meldung) { return {meldung.titel, meldung.text}; }

}  // namespace

bool faden_starten(mv::Task task) { return starter.load()(std::move(task)); }
void faden_starter_setzen(FadenStarter s) { starter.store(s ? s : betriebssystem_faden); }

struct Bericht::Zustand {
    std::mutex mutex;
    std::condition_variable gemeldet;
    std::optional<bool> wert;
    bool geschlossen = false;
};

Bericht::Bericht() : zustand_(std::make_shared<Zustand>()) {}
Bericht::Bericht(Bericht&& other) noexcept : zustand_(std::move(other.zustand_)) {}

Bericht::~Bericht() {
    if (!zustand_) return;
    std::lock_guard lock(zustand_->mutex);
    zustand_->geschlossen = true;
    zustand_->gemeldet.notify_all();
}

void Bericht::senden(bool posted) {
    if (!zustand_) return;
    std::lock_guard lock(zustand_->mutex);
    if (zustand_->wert || zustand_->geschlossen) return;
    zustand_->wert = posted;
    zustand_->gemeldet.notify_all();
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
    if (offene_meldungen.fetch_add(1) < meldungen_grenze) {
        Bericht bericht;
        auto zustand = bericht.zustand_;
        mv::Task faden = [bericht = std::move(bericht), &app, meldung]() mutable {
            meldung_zeigen(std::move(bericht), app, std::move(meldung));
        };
        if (faden_starten(std::move(faden))) {
            std::unique_lock lock(zustand->mutex);
            zustand->gemeldet.wait_for(lock, bericht_frist, [&] { return zustand->wert || zustand->geschlossen; });
            const bool antwort = zustand->wert.value_or(true);
            // Whatever the thread reports from now on is lost.
            zustand->geschlossen = true;
            return antwort;
        }
        // Without a thread the notification is still shown, as one above the
        // limit is: nobody follows its click.
    }
    offene_meldungen.fetch_sub(1);
    return static_cast<bool>(app.post_notification(mitteilung(meldung)));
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
