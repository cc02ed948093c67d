#include "bridge/wartend.hpp"

#include <algorithm>

#include "fenster/pruefungen.hpp"
#include "meldung/meldung.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

void GesperrteListe::anhaengen(std::string item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

void GesperrteListe::anhaengen_einmalig(std::string item) {
    std::lock_guard lock(mutex_);
    if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(std::move(item));
}

void GesperrteListe::anhaengen_begrenzt(std::string item, std::size_t bound) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (items_.size() > bound) items_.erase(items_.begin(), items_.end() - static_cast<std::ptrdiff_t>(bound));
}

bool GesperrteListe::enthaelt(const std::string& item) const {
    std::lock_guard lock(mutex_);
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

std::vector<std::string> GesperrteListe::nehmen() {
    std::vector<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(items_);
    }
    return taken;
}

void anstossen(mv::App& app, const char* kind) {
    auto main = app.window("main");
    if (!main) return;
    (void)main->eval(std::string("window.__mvShellPing && window.__mvShellPing('") + kind + "')");
}

bool open_in_main(mv::App& app, Wartend& wartend, const std::string& path) {
    if (!pfad_gueltig(path)) return false;
    wartend.navigation.anhaengen(path);
    zeige_hauptfenster(app);
    anstossen(app, "nav");
    return true;
}

void rueckruf_einreihen(mv::App& app, Wartend& wartend, const std::string& url) {
    if (wartend.letzte_rueckspruenge.enthaelt(url)) return;
    wartend.rueckspruenge.anhaengen_einmalig(url);
    zeige_hauptfenster(app);
    anstossen(app, "auth");
}

void ruecksprung_merken(Wartend& wartend, const std::string& url) {
    wartend.letzte_rueckspruenge.anhaengen_begrenzt(url, letzte_rueckspruenge_grenze);
}

void klick_einreihen(mv::App& app, Wartend& wartend, const std::string& target) {
    wartend.klicks.anhaengen(target);
    app.post([&app] { klick_melden(app); });
}

}  // namespace morvane
