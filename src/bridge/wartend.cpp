/*
 * Keeps the queues of waiting items as GesperrteListe objects, each a deque of strings plus a map
 * from views of those strings to how often each occurs, both changed only under the list's mutex.
 * Producers append plainly, once only or with a bound. Consumers take everything with ausraeumen,
 * which swaps both containers out under the lock in constant time. The free functions apply the
 * producers' rules: answered callbacks are refused, answered ones are remembered up to a bound,
 * and paths are queued before the main page is nudged.
 */
#include "bridge/wartend.hpp"

#include "fenster/pruefungen.hpp"
#include "meldung/meldung.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane {

// Callers hold mutex_; pushing at the back leaves earlier strings in place, so existing views stay
// valid.
void GesperrteListe::hinzu(std::string item) {
    items_.push_back(std::move(item));
    // Items leave from the front only, so the newest copy of a value is the
    // last of it to go: its count looks at that copy.
    auto node = anzahl_.extract(std::string_view(items_.back()));
    if (node.empty()) {
        anzahl_.emplace(items_.back(), 1);
        return;
    }
    node.key() = items_.back();
    ++node.mapped();
    anzahl_.insert(std::move(node));
}

void GesperrteListe::anhaengen(std::string item) {
    std::lock_guard lock(mutex_);
    hinzu(std::move(item));
}

bool GesperrteListe::anhaengen_einmalig(std::string item) {
    std::lock_guard lock(mutex_);
    if (anzahl_.contains(item)) return false;
    hinzu(std::move(item));
    return true;
}

void GesperrteListe::anhaengen_begrenzt(std::string item, std::size_t bound) {
    std::lock_guard lock(mutex_);
    hinzu(std::move(item));
    // Each dropped front item lowers its count, and a count reaching zero is erased before
    // pop_front so no view dangles. For example, with bound 8, a ninth append drops exactly one
    // item.
    while (items_.size() > bound) {
        auto it = anzahl_.find(items_.front());
        if (--it->second == 0) anzahl_.erase(it);
        items_.pop_front();
    }
}

bool GesperrteListe::enthaelt(const std::string& item) const {
    std::lock_guard lock(mutex_);
    return anzahl_.contains(item);
}

Genommen GesperrteListe::ausraeumen() {
    Genommen taken;
    std::lock_guard lock(mutex_);
    // Swapping keeps every item where it is, so the counts' views stay good.
    taken.items_.swap(items_);
    taken.anzahl_.swap(anzahl_);
    return taken;
}

std::vector<std::string> Genommen::liste() && {
    // The counts look into the items; they go first.
    anzahl_.clear();
    std::vector<std::string> list{std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end())};
    items_.clear();
    return list;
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

bool rueckruf_einreihen(Wartend& wartend, const std::string& url) {
    if (wartend.letzte_rueckspruenge.enthaelt(url)) return false;
    (void)wartend.rueckspruenge.anhaengen_einmalig(url);
    return true;
}

void beantworteten_ruecksprung_eintragen(Wartend& wartend, const std::string& url) {
    wartend.letzte_rueckspruenge.anhaengen_begrenzt(url, letzte_rueckspruenge_grenze);
}

void klick_einreihen(mv::App& app, Wartend& wartend, const std::string& target) {
    wartend.klicks.anhaengen(target);
    // The posted task captures app by reference, so app must outlive it.
    app.post([&app] { klick_melden(app); });
}

}  // namespace morvane
