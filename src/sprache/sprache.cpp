/*
 * Keeps the shell's texts in a table built at compile time and serves them in the language in
 * force, which lives in one process-wide atomic byte. aktuelle_sprache fills that byte lazily from
 * the settings file and the desktop's languages. set_language overwrites the byte outright, then
 * stores the code and relabels the menu and two window titles. Lookups read the table cell for the
 * current byte, and text_mit adds placeholder filling on top. The table and the key list are built
 * once and only read after that.
 */
#include "sprache/sprache.hpp"

#include <array>

#include "einstellungen/einstellungen.hpp"
#include "menue/menue.hpp"

namespace morvane {

namespace {

// Row count is the highest key plus one (37 + 1); text_in indexes rows by key without a check, so
// every key must stay below this.
constexpr int zeilen = 38;

// One row per key, one column per language in the order de, en, fr, es, it,
// ru. Rows 20 to 22 belong to no key and stay empty.
using Zeile = std::array<std::string_view, sprachen_anzahl>;

// Fills the table from sparse (key, row) pairs. The order of the pairs is irrelevant, and if a key
// appeared twice the later row would win because the loop assigns in list order.
constexpr std::array<Zeile, zeilen> tabelle_bauen() {
    constexpr std::pair<int, Zeile> eintraege[] = {
        // menu: about item
        {0, {"Über Morvane", "About Morvane", "À propos de Morvane", "Acerca de Morvane", "Informazioni su Morvane", "О программе Morvane"}},
        // menu: update check item
        {1, {"Nach neuer Version suchen …", "Check for Updates…", "Rechercher des mises à jour…", "Buscar actualizaciones…", "Cerca aggiornamenti…", "Проверить обновления…"}},
        // menu: services submenu
        {2, {"Dienste", "Services", "Services", "Servicios", "Servizi", "Службы"}},
        // menu: hide the application
        {3, {"Morvane ausblenden", "Hide Morvane", "Masquer Morvane", "Ocultar Morvane", "Nascondi Morvane", "Скрыть Morvane"}},
        // menu: hide the other applications
        {4, {"Andere ausblenden", "Hide Others", "Masquer les autres", "Ocultar otros", "Nascondi altre", "Скрыть остальные"}},
        // menu: show all
        {5, {"Alle einblenden", "Show All", "Tout afficher", "Mostrar todo", "Mostra tutte", "Показать все"}},
        // menu: quit
        {6, {"Morvane beenden", "Quit Morvane", "Quitter Morvane", "Salir de Morvane", "Esci da Morvane", "Завершить Morvane"}},
        // menu: edit submenu title
        {7, {"Bearbeiten", "Edit", "Édition", "Edición", "Modifica", "Правка"}},
        // menu: undo
        {8, {"Widerrufen", "Undo", "Annuler", "Deshacer", "Annulla", "Отменить"}},
        // menu: redo
        {9, {"Wiederholen", "Redo", "Rétablir", "Rehacer", "Ripeti", "Повторить"}},
        // menu: cut
        {10, {"Ausschneiden", "Cut", "Couper", "Cortar", "Taglia", "Вырезать"}},
        // menu: copy
        {11, {"Kopieren", "Copy", "Copier", "Copiar", "Copia", "Копировать"}},
        // menu: paste
        {12, {"Einsetzen", "Paste", "Coller", "Pegar", "Incolla", "Вставить"}},
        // menu: select all
        {13, {"Alles auswählen", "Select All", "Tout sélectionner", "Seleccionar todo", "Seleziona tutto", "Выбрать все"}},
        // menu: view submenu title
        {14, {"Darstellung", "View", "Présentation", "Visualización", "Vista", "Вид"}},
        // menu: full screen
        {15, {"Vollbild", "Full Screen", "Plein écran", "Pantalla completa", "Schermo intero", "Полноэкранный режим"}},
        // menu: window submenu title
        {16, {"Fenster", "Window", "Fenêtre", "Ventana", "Finestra", "Окно"}},
        // menu: minimise
        {17, {"Im Dock ablegen", "Minimize", "Placer dans le Dock", "Minimizar", "Contrai", "Свернуть в Dock"}},
        // menu: zoom
        {18, {"Zoomen", "Zoom", "Réduire/agrandir", "Zoom", "Ridimensiona", "Изменить масштаб"}},
        // menu: close window
        {19, {"Fenster schließen", "Close Window", "Fermer la fenêtre", "Cerrar ventana", "Chiudi finestra", "Закрыть окно"}},
        // update: button of the no-update message
        {23, {"OK", "OK", "OK", "OK", "OK", "OK"}},
        // update: title, no update offered
        {24, {"Kein Update", "No update", "Aucune mise à jour", "No hay actualizaciones", "Nessun aggiornamento", "Обновлений нет"}},
        // update: message, no update offered
        {25, {"Sie verwenden die neueste Version von {titel} ({jetzt}).", "You are using the latest version of {titel} ({jetzt}).", "Vous utilisez la dernière version de {titel} ({jetzt}).", "Está usando la versión más reciente de {titel} ({jetzt}).", "Sta usando la versione più recente di {titel} ({jetzt}).", "У Вас установлена последняя версия {titel} ({jetzt})."}},
        // update: title, check failed
        {26, {"Keine Verbindung", "No connection", "Pas de connexion", "Sin conexión", "Nessuna connessione", "Нет соединения"}},
        // update: message, check failed
        {27, {"Die Suche nach einer neuen Version hat nicht geklappt. Bitte prüfen Sie die Internetverbindung.", "Checking for a new version did not work. Please check your internet connection.", "La recherche d'une nouvelle version a échoué. Veuillez vérifier votre connexion Internet.", "No se pudo buscar una nueva versión. Compruebe su conexión a Internet.", "Non è stato possibile cercare una nuova versione. Controlli la connessione a Internet.", "Не удалось проверить наличие новой версии. Пожалуйста, проверьте подключение к Интернету."}},
        // update: try-again button (check failed; installation failed)
        {28, {"Erneut versuchen", "Try again", "Réessayer", "Reintentar", "Riprova", "Повторить"}},
        // update: cancel button (check failed)
        {29, {"Abbrechen", "Cancel", "Annuler", "Cancelar", "Annulla", "Отмена"}},
        // update: title of the offer
        {30, {"Neue Version", "New version", "Nouvelle version", "Nueva versión", "Nuova versione", "Новая версия"}},
        // update: message of the offer
        {31, {"{titel} {neu} ist verfügbar, Sie verwenden {jetzt}. Jetzt aktualisieren? {titel} startet danach neu.", "{titel} {neu} is available, you are using {jetzt}. Update now? {titel} will restart afterwards.", "{titel} {neu} est disponible, vous utilisez la version {jetzt}. Mettre à jour maintenant ? {titel} redémarrera ensuite.", "{titel} {neu} está disponible, usted usa la versión {jetzt}. ¿Actualizar ahora? {titel} se reiniciará después.", "{titel} {neu} è disponibile, sta usando la versione {jetzt}. Aggiornare ora? {titel} verrà poi riavviato.", "Доступна версия {titel} {neu}, у Вас установлена {jetzt}. Обновить сейчас? После этого {titel} перезапустится."}},
        // update: update-now button (offer)
        {32, {"Jetzt aktualisieren", "Update now", "Mettre à jour", "Actualizar ahora", "Aggiorna ora", "Обновить сейчас"}},
        // update: later button (offer; installation failed)
        {33, {"Später", "Later", "Plus tard", "Más tarde", "Più tardi", "Позже"}},
        // update: title, installation failed
        {34, {"Update fehlgeschlagen", "Update failed", "Échec de la mise à jour", "Error en la actualización", "Aggiornamento non riuscito", "Не удалось обновить"}},
        // update: message, installation failed
        {35, {"{titel} {neu} ließ sich nicht installieren. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.", "{titel} {neu} could not be installed. Please check your internet connection and try again.", "{titel} {neu} n'a pas pu être installé. Veuillez vérifier votre connexion Internet et réessayer.", "No se pudo instalar {titel} {neu}. Compruebe su conexión a Internet e inténtelo de nuevo.", "Non è stato possibile installare {titel} {neu}. Controlli la connessione a Internet e riprovi.", "Не удалось установить {titel} {neu}. Пожалуйста, проверьте подключение к Интернету и попробуйте ещё раз."}},
        // title of the sign-in window
        {36, {"Anmelden – Morvane", "Log in – Morvane", "Connexion – Morvane", "Iniciar sesión – Morvane", "Accedi – Morvane", "Вход – Morvane"}},
        // title of the payment window
        {37, {"Bezahlen – Morvane", "Payment – Morvane", "Paiement – Morvane", "Pago – Morvane", "Pagamento – Morvane", "Оплата – Morvane"}},
    };
    // Value-initialised, so rows 20 to 22 hold six empty views each; alle_text_schluessel depends
    // on that emptiness to leave them out.
    std::array<Zeile, zeilen> tabelle{};
    for (const auto& [key, zeile] : eintraege) tabelle[static_cast<size_t>(key)] = zeile;
    return tabelle;
}

// Evaluated at compile time into static storage, so the string_views text_in hands out stay valid
// for the whole process.
constexpr std::array<Zeile, zeilen> texttabelle = tabelle_bauen();

}  // namespace

// Derives the keys from the table rather than the enum: a row counts when its German cell (column
// 0) is non-empty. Rows 0 to 19 and 23 to 37 give 20 + 15 = 35 keys. The list is built on the
// first call, and the static local is initialised once even with concurrent callers.
const std::vector<TextSchluessel>& alle_text_schluessel() {
    static const std::vector<TextSchluessel> keys = [] {
        std::vector<TextSchluessel> out;
        for (int k = 0; k < zeilen; ++k)
            if (!texttabelle[static_cast<size_t>(k)][0].empty()) out.push_back(static_cast<TextSchluessel>(k));
        return out;
    }();
    return keys;
}

// A function-local static, so the atomic exists before its first use from any thread.
std::atomic<std::uint8_t>& sprachwahl() {
    static std::atomic<std::uint8_t> wahl{sprache_unbestimmt};
    return wahl;
}

Sprache aktuelle_sprache(mv::App& app) {
    auto& wahl = sprachwahl();
    const std::uint8_t jetzt = wahl.load();
    // Fast path: any value from 0 to 5 is a decided language; only 255 falls through.
    if (jetzt < sprachen_anzahl) return static_cast<Sprache>(jetzt);
    // Several threads may reach this at once and each reads the settings file; they can compute
    // the same or different results.
    const Sprache ergebnis = sprache_waehlen(einstellungen_pfad(app), app.preferred_languages());
    std::uint8_t erwartet = sprache_unbestimmt;
    // Swaps only if the byte is still 255. If set_language or another caller got there first, the
    // swap fails and their value stands.
    wahl.compare_exchange_strong(erwartet, static_cast<std::uint8_t>(ergebnis));
    // Reloads instead of returning `ergebnis`, so every caller answers the one value that was
    // actually published.
    return static_cast<Sprache>(wahl.load());
}

// Row by key, column by language. For example, (En, MenueKopieren) reads row 11, column 1, "Copy".
std::string_view text_in(Sprache sprache, TextSchluessel key) {
    return texttabelle[static_cast<size_t>(key)][static_cast<size_t>(sprache)];
}

// The first call in a process may read the settings file through aktuelle_sprache.
std::string_view text_holen(mv::App& app, TextSchluessel key) { return text_in(aktuelle_sprache(app), key); }

// Each pair rebuilds the whole string from the previous result, so a later pair also sees values
// an earlier pair inserted. Example: "{titel} {neu}" with (titel, "{neu}") then (neu, "2") becomes
// "{neu} {neu}", then "2 2".
std::string platzhalter_fuellen(std::string_view text, const Platzhalter& werte) {
    std::string out(text);
    for (const auto& [name, wert] : werte) {
        const std::string muster = "{" + std::string(name) + "}";
        std::string naechstes;
        size_t pos = 0;
        for (;;) {
            // Searches `out`, which stays untouched while `naechstes` is built, and `pos` moves
            // past the match. A value that contains its own pattern therefore can't cause endless
            // replacement.
            const size_t fund = out.find(muster, pos);
            if (fund == std::string::npos) break;
            naechstes.append(out, pos, fund - pos);
            naechstes.append(wert);
            pos = fund + muster.size();
        }
        // The tail after the last match, or the whole text when nothing matched.
        naechstes.append(out, pos, std::string::npos);
        out = std::move(naechstes);
    }
    return out;
}

std::string text_mit(mv::App& app, TextSchluessel key, const Platzhalter& werte) {
    return platzhalter_fuellen(text_holen(app, key), werte);
}

std::string set_language(mv::App& app, const std::string& lang) {
    // Read before parsing, which may determine the language, so an unrecognised tag such as "xx"
    // changes nothing and returns the current code, e.g. "en".
    const Sprache vorher = aktuelle_sprache(app);
    const auto neu = sprache_erkennen(lang);
    if (!neu) return std::string(sprache_code(vorher));

    const std::string code(sprache_code(*neu));
    auto gespeichert = gespeicherte_sprache(app);
    // Writes only when the stored value is missing, not a string or a different code, so choosing
    // the stored language again leaves the settings file alone.
    if (!(gespeichert && gespeichert->is_string() && gespeichert->get_ref<const std::string&>() == code)) {
        // A failed write only means the choice lasts for this run; the page
        // is told the language in force either way.
        (void)setzen(app, "language", mv::Json(code));
    }
    // An unconditional store rather than compare-and-swap: an explicit choice overrides whatever
    // was determined. A first determination still in progress can't replace it afterwards, because
    // its swap expects 255.
    sprachwahl().exchange(static_cast<std::uint8_t>(*neu));

    // Compared with the language read before the store, so repeating the current choice costs no
    // relabelling.
    if (*neu != vorher) {
        menue_umbenennen(app);
        // Windows that are not open are skipped. text_holen runs after the store, so the titles
        // come out in the new language.
        for (auto [label, key] : {std::pair{"anmeldung", TextSchluessel::AnmeldungTitel},
                                  std::pair{"zahlung", TextSchluessel::ZahlungTitel}}) {
            if (auto window = app.window(label)) (void)window->set_title(std::string(text_holen(app, key)));
        }
    }
    // The canonical code, not the input: " de-DE " answers "de".
    return code;
}

}  // namespace morvane
