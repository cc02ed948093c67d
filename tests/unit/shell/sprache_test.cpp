// The allocation counter below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "einstellungen/einstellungen.hpp"
#include "shell_fixture.hpp"
#include "sprache/sprache.hpp"

// Counts allocations on the thread that asks, so a test can show that a
// lookup allocates nothing.
namespace {
// Thread-local, so allocations made by other threads, such as the fixture's or the test
// framework's, never reach the count.
thread_local bool zaehlen = false;
// Number of allocations seen on this thread while zaehlen was set; a test zeroes it before
// measuring.
thread_local int zuteilungen = 0;
}  // namespace

// Replaces the global operator new for the whole test binary. A request counts only while zaehlen
// is set on the calling thread. A size of zero is passed to malloc as one byte, so a null result
// from malloc always means failure and becomes bad_alloc.
void* operator new(std::size_t n) {
    if (zaehlen) ++zuteilungen;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so plain delete hands it back to free.
void operator delete(void* p) noexcept { std::free(p); }
// The sized form ignores the size and frees the same way, so either form of delete may release a
// block.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace morvane::test {
namespace {

using T = TextSchluessel;

// The text table as it must stand, one row per key in the column order de,
// en, fr, es, it, ru.
const std::vector<std::pair<int, std::array<std::string, 6>>> erwartete_tabelle = {
    {0, {"Über Morvane", "About Morvane", "À propos de Morvane", "Acerca de Morvane", "Informazioni su Morvane", "О программе Morvane"}},
    {1, {"Nach neuer Version suchen …", "Check for Updates…", "Rechercher des mises à jour…", "Buscar actualizaciones…", "Cerca aggiornamenti…", "Проверить обновления…"}},
    {2, {"Dienste", "Services", "Services", "Servicios", "Servizi", "Службы"}},
    {3, {"Morvane ausblenden", "Hide Morvane", "Masquer Morvane", "Ocultar Morvane", "Nascondi Morvane", "Скрыть Morvane"}},
    {4, {"Andere ausblenden", "Hide Others", "Masquer les autres", "Ocultar otros", "Nascondi altre", "Скрыть остальные"}},
    {5, {"Alle einblenden", "Show All", "Tout afficher", "Mostrar todo", "Mostra tutte", "Показать все"}},
    {6, {"Morvane beenden", "Quit Morvane", "Quitter Morvane", "Salir de Morvane", "Esci da Morvane", "Завершить Morvane"}},
    {7, {"Bearbeiten", "Edit", "Édition", "Edición", "Modifica", "Правка"}},
    {8, {"Widerrufen", "Undo", "Annuler", "Deshacer", "Annulla", "Отменить"}},
    {9, {"Wiederholen", "Redo", "Rétablir", "Rehacer", "Ripeti", "Повторить"}},
    {10, {"Ausschneiden", "Cut", "Couper", "Cortar", "Taglia", "Вырезать"}},
    {11, {"Kopieren", "Copy", "Copier", "Copiar", "Copia", "Копировать"}},
    {12, {"Einsetzen", "Paste", "Coller", "Pegar", "Incolla", "Вставить"}},
    {13, {"Alles auswählen", "Select All", "Tout sélectionner", "Seleccionar todo", "Seleziona tutto", "Выбрать все"}},
    {14, {"Darstellung", "View", "Présentation", "Visualización", "Vista", "Вид"}},
    {15, {"Vollbild", "Full Screen", "Plein écran", "Pantalla completa", "Schermo intero", "Полноэкранный режим"}},
    {16, {"Fenster", "Window", "Fenêtre", "Ventana", "Finestra", "Окно"}},
    {17, {"Im Dock ablegen", "Minimize", "Placer dans le Dock", "Minimizar", "Contrai", "Свернуть в Dock"}},
    {18, {"Zoomen", "Zoom", "Réduire/agrandir", "Zoom", "Ridimensiona", "Изменить масштаб"}},
    {19, {"Fenster schließen", "Close Window", "Fermer la fenêtre", "Cerrar ventana", "Chiudi finestra", "Закрыть окно"}},
    {23, {"OK", "OK", "OK", "OK", "OK", "OK"}},
    {24, {"Kein Update", "No update", "Aucune mise à jour", "No hay actualizaciones", "Nessun aggiornamento", "Обновлений нет"}},
    {25, {"Sie verwenden die neueste Version von {titel} ({jetzt}).", "You are using the latest version of {titel} ({jetzt}).", "Vous utilisez la dernière version de {titel} ({jetzt}).", "Está usando la versión más reciente de {titel} ({jetzt}).", "Sta usando la versione più recente di {titel} ({jetzt}).", "У Вас установлена последняя версия {titel} ({jetzt})."}},
    {26, {"Keine Verbindung", "No connection", "Pas de connexion", "Sin conexión", "Nessuna connessione", "Нет соединения"}},
    {27, {"Die Suche nach einer neuen Version hat nicht geklappt. Bitte prüfen Sie die Internetverbindung.", "Checking for a new version did not work. Please check your internet connection.", "La recherche d'une nouvelle version a échoué. Veuillez vérifier votre connexion Internet.", "No se pudo buscar una nueva versión. Compruebe su conexión a Internet.", "Non è stato possibile cercare una nuova versione. Controlli la connessione a Internet.", "Не удалось проверить наличие новой версии. Пожалуйста, проверьте подключение к Интернету."}},
    {28, {"Erneut versuchen", "Try again", "Réessayer", "Reintentar", "Riprova", "Повторить"}},
    {29, {"Abbrechen", "Cancel", "Annuler", "Cancelar", "Annulla", "Отмена"}},
    {30, {"Neue Version", "New version", "Nouvelle version", "Nueva versión", "Nuova versione", "Новая версия"}},
    {31, {"{titel} {neu} ist verfügbar, Sie verwenden {jetzt}. Jetzt aktualisieren? {titel} startet danach neu.", "{titel} {neu} is available, you are using {jetzt}. Update now? {titel} will restart afterwards.", "{titel} {neu} est disponible, vous utilisez la version {jetzt}. Mettre à jour maintenant ? {titel} redémarrera ensuite.", "{titel} {neu} está disponible, usted usa la versión {jetzt}. ¿Actualizar ahora? {titel} se reiniciará después.", "{titel} {neu} è disponibile, sta usando la versione {jetzt}. Aggiornare ora? {titel} verrà poi riavviato.", "Доступна версия {titel} {neu}, у Вас установлена {jetzt}. Обновить сейчас? После этого {titel} перезапустится."}},
    {32, {"Jetzt aktualisieren", "Update now", "Mettre à jour", "Actualizar ahora", "Aggiorna ora", "Обновить сейчас"}},
    {33, {"Später", "Later", "Plus tard", "Más tarde", "Più tardi", "Позже"}},
    {34, {"Update fehlgeschlagen", "Update failed", "Échec de la mise à jour", "Error en la actualización", "Aggiornamento non riuscito", "Не удалось обновить"}},
    {35, {"{titel} {neu} ließ sich nicht installieren. Bitte prüfen Sie die Internetverbindung und versuchen Sie es erneut.", "{titel} {neu} could not be installed. Please check your internet connection and try again.", "{titel} {neu} n'a pas pu être installé. Veuillez vérifier votre connexion Internet et réessayer.", "No se pudo instalar {titel} {neu}. Compruebe su conexión a Internet e inténtelo de nuevo.", "Non è stato possibile installare {titel} {neu}. Controlli la connessione a Internet e riprovi.", "Не удалось установить {titel} {neu}. Пожалуйста, проверьте подключение к Интернету и попробуйте ещё раз."}},
    {36, {"Anmelden – Morvane", "Log in – Morvane", "Connexion – Morvane", "Iniciar sesión – Morvane", "Accedi – Morvane", "Вход – Morvane"}},
    {37, {"Bezahlen – Morvane", "Payment – Morvane", "Paiement – Morvane", "Pago – Morvane", "Pagamento – Morvane", "Оплата – Morvane"}},};

// Compares every cell of the shown table with text_in. The column index s is cast straight to
// Sprache, so the check holds only if the numeric values of Sprache follow the column order de,
// en, fr, es, it, ru.
TEST(Sprache, TextTableHoldsEveryCellByteForByte) {
    // ASSERT rather than EXPECT, so a size mismatch stops the test before the loop indexes
    // alle_text_schluessel past its end.
    ASSERT_EQ(alle_text_schluessel().size(), 35u);
    ASSERT_EQ(erwartete_tabelle.size(), 35u);
    for (size_t i = 0; i < erwartete_tabelle.size(); ++i) {
        const auto& [key, zeile] = erwartete_tabelle[i];
        // Key numbers skip 20 to 22, so a row's position and its key differ from row 20 on. For
        // example, i = 20 must yield key 23.
        EXPECT_EQ(static_cast<int>(alle_text_schluessel()[i]), key);
        for (int s = 0; s < sprachen_anzahl; ++s)
            EXPECT_EQ(text_in(static_cast<Sprache>(s), static_cast<T>(key)), zeile[static_cast<size_t>(s)])
                << "key " << key << " language " << sprache_code(static_cast<Sprache>(s));
    }
}

// Scans every cell in every language, so a cell added later is checked without touching this test.
TEST(Sprache, TypographyOfTheTable) {
    // Only the German update item has a blank before its ellipsis, and every
    // ellipsis is the single character.
    for (T key : alle_text_schluessel())
        for (int s = 0; s < sprachen_anzahl; ++s) {
            const auto text = text_in(static_cast<Sprache>(s), key);
            // Three ASCII dots are rejected in any cell, whatever is around them.
            EXPECT_EQ(text.find("..."), std::string_view::npos);
            const bool blank_before = text.find(" \u2026") != std::string_view::npos;
            // A blank before the ellipsis is allowed only for key MenueAktualisieren in column 0.
            // Any other cell with one fails, and that cell losing its blank fails too.
            EXPECT_EQ(blank_before, key == T::MenueAktualisieren && s == 0) << static_cast<int>(key) << " " << s;
        }
    // These two cells are compared with byte escapes rather than literal text, so the exact bytes
    // of the dash are pinned.
    EXPECT_EQ(text_in(Sprache::De, T::AnmeldungTitel), "Anmelden \xe2\x80\x93 Morvane");
    EXPECT_EQ(text_in(Sprache::Ru, T::ZahlungTitel), "\xd0\x9e\xd0\xbf\xd0\xbb\xd0\xb0\xd1\x82\xd0\xb0 \xe2\x80\x93 Morvane");
    // UpdateOk reads the same in every language, which the loop confirms column by column.
    for (int s = 0; s < sprachen_anzahl; ++s) EXPECT_EQ(text_in(static_cast<Sprache>(s), T::UpdateOk), "OK");
}

// The accepted cases show the rules. White space is trimmed at both ends, including the Unicode
// kinds. ASCII letters match regardless of case. Exactly two letters are needed, followed by the
// end or by a separator such as '-', '_', '.' or '@'. A third letter ("deu"), a leading separator
// ("-de") or an inner blank ("d e") gives no language.
TEST(Sprache, RecognisesLanguageTags) {
    // One tag and the language it must yield; nullopt means the tag is not recognised.
    struct Case {
        const char* tag;
        std::optional<Sprache> expected;
    } cases[] = {
        {"de-DE", Sprache::De},
        {"en_GB.UTF-8", Sprache::En},
        {" FR ", Sprache::Fr},
        {"It", Sprache::It},
        {"es", Sprache::Es},
        {"ru_RU", Sprache::Ru},
        {"de@euro", Sprache::De},
        {"EN.utf8", Sprache::En},
        {"DE-", Sprache::De},
        {"\t\n de-AT \r", Sprache::De},
        {"\u00a0ru\u3000", Sprache::Ru},   // Unicode white space at both ends
        {"\u2003fr-CA\u2028", Sprache::Fr},
        {"pt-BR", std::nullopt},
        {"zh-Hans", std::nullopt},
        {"deu", std::nullopt},
        {"e", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-de", std::nullopt},
        {"d e", std::nullopt},
        {"de\u200b", std::nullopt},        // a zero-width space is no white space
        {"\xc3\x89S", std::nullopt},       // only ASCII letters are lower-cased
        {"\xff" "de", std::nullopt},
        {"xx", std::nullopt},
        {"C", std::nullopt},
    };
    // The tag is printed between quotes so that surrounding white space shows in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(sprache_erkennen(c.tag), c.expected) << '"' << c.tag << '"';
}

// A stored value is used only if it is a recognised string. A number, null, an array or an unknown
// code falls through to the desktop list. That list is walked in order and the first recognised
// entry wins. Otherwise the result is English. For example, {"pt-BR", "it-IT", "de-DE"} skips
// pt-BR, stops at it-IT and never looks at de-DE.
TEST(Sprache, StoredSettingThenPreferredLanguagesThenEnglish) {
    using L = std::vector<std::string>;
    // An absent stored is no setting at all, which differs from a stored JSON null; an absent
    // system is no desktop list, which differs from an empty list. All four lead to the fallback.
    struct Case {
        std::optional<mv::Json> stored;
        std::optional<L> system;
        Sprache expected;
    } cases[] = {
        {std::nullopt, L{"pt-BR", "it-IT", "de-DE"}, Sprache::It},
        {std::nullopt, L{"zh-Hans-CN"}, Sprache::En},
        {std::nullopt, L{"", "de-DE"}, Sprache::En},            // the walk ends at an empty entry
        {std::nullopt, L{"pt", "\xff\xfe", "de"}, Sprache::En},  // and at one that is not UTF-8
        {std::nullopt, L{}, Sprache::En},
        {std::nullopt, std::nullopt, Sprache::En},
        {mv::Json("FR"), L{"de-DE"}, Sprache::Fr},
        {mv::Json(" ru-RU "), std::nullopt, Sprache::Ru},
        {mv::Json(5), L{"es_ES"}, Sprache::Es},
        {mv::Json("xx"), L{"ru"}, Sprache::Ru},
        {mv::Json(nullptr), L{"it"}, Sprache::It},
        {mv::Json::array({"de"}), L{}, Sprache::En},
    };
    // The message shows the stored JSON or "none", and the length of the desktop list, which is
    // enough to tell the cases apart.
    for (const auto& c : cases)
        EXPECT_EQ(sprache_bestimmen(c.stored, c.system), c.expected)
            << (c.stored ? c.stored->dump() : "none") << " / " << (c.system ? c.system->size() : 0);
}

// Pairs are applied in order, each replacing every {name} in the text built so far. A value is
// seen by later pairs but never by its own. Trace for the second case: after titel the text is "A
// {neu} {neu}"; after neu it is "A 1.0 1.0". Names are case-sensitive, an unclosed brace is left
// alone, and an empty name matches "{}".
TEST(Sprache, FillsPlaceholdersPairByPair) {
    // One template, the pairs to fill it with, and the exact expected result.
    struct Case {
        const char* text;
        Platzhalter werte;
        const char* expected;
    } cases[] = {
        {"You are using the latest version of {titel} ({jetzt}).", {{"titel", "Morvane"}, {"jetzt", "0.8.4"}},
         "You are using the latest version of Morvane (0.8.4)."},
        // An earlier value that brings in a later placeholder is filled too.
        {"{titel} {neu}", {{"titel", "A {neu}"}, {"neu", "1.0"}}, "A 1.0 1.0"},
        // A value is not scanned again for its own pair.
        {"{titel}", {{"titel", "{titel}{titel}"}}, "{titel}{titel}"},
        {"{titel}{titel}", {{"titel", "x"}}, "xx"},
        {"{{titel}}", {{"titel", "x"}}, "{x}"},
        {"{jetzt} {neu}", {{"jetzt", "1"}}, "1 {neu}"},         // no pair: unchanged, braces included
        {"{titel", {{"titel", "x"}}, "{titel"},
        {"{Titel}", {{"titel", "x"}}, "{Titel}"},
        {"a{}b", {{"", "-"}}, "a-b"},
        {"{titel}", {{"titel", ""}}, ""},
    };
    // The template is printed on failure, since several cases share a value.
    for (const auto& c : cases) EXPECT_EQ(platzhalter_fuellen(c.text, c.werte), c.expected) << c.text;
}

// The chosen language is cached in the process-wide sprachwahl. Each test starts and ends with the
// marker sprache_unbestimmt, so the first lookup in a test decides afresh and no decision leaks
// into the next test.
class SpracheApp : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Reset after the base SetUp, so the app the base built has not yet fixed a language for
        // this test.
        sprachwahl().store(sprache_unbestimmt);
    }
    void TearDown() override {
        // Reset before the base TearDown, while the app still exists.
        sprachwahl().store(sprache_unbestimmt);
        ShellTest::TearDown();
    }
};

TEST_F(SpracheApp, FirstLookupDecidesFromTheFileThenTheDesktop) {
    // pt_BR is not recognised, so the walk reaches it_IT. The Italian cell for MenueBearbeiten is
    // expected.
    fake.desktop.languages = {{"pt_BR", "it_IT", "de_DE"}};
    EXPECT_EQ(text_holen(*app, T::MenueBearbeiten), "Modifica");
    // Decided once: neither the desktop nor the file changes it later.
    fake.desktop.languages = {{"de"}};
    // The setting is stored, but the cache already holds Italian, so the next line still reads It.
    ASSERT_TRUE(setzen(*app, "language", mv::Json("ru")));
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::It);

    sprachwahl().store(sprache_unbestimmt);
    // With the cache cleared, the stored "ru" wins over the desktop's "de".
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::Ru);

    sprachwahl().store(sprache_unbestimmt);
    ASSERT_TRUE(setzen(*app, "language", mv::Json(5)));
    // A stored number is not a language, so the desktop's "de" decides.
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::De);

    sprachwahl().store(sprache_unbestimmt);
    fake.desktop.languages = std::nullopt;
    ASSERT_TRUE(setzen(*app, "language", mv::Json("xx")));
    // An unknown stored code with no desktop list leaves only the English fallback.
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::En);
}

TEST_F(SpracheApp, ALanguageSetMeanwhileIsNotOverwritten) {
    // Publishing goes by compare-and-swap: a language stored by another
    // thread before the first determination finishes stands.
    fake.desktop.languages = {{"de_DE.UTF-8"}};
    // Eight threads race for the first determination. Every answer must be De, whichever thread
    // publishes.
    std::vector<std::thread> threads;
    std::vector<Sprache> antworten(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            antworten[static_cast<size_t>(i)] = aktuelle_sprache(*app);
        });
    for (auto& t : threads) t.join();
    for (Sprache s : antworten) EXPECT_EQ(s, Sprache::De);

    // A value written straight into the cache is what the next lookup returns, with no new
    // determination.
    sprachwahl().store(static_cast<std::uint8_t>(Sprache::Fr));
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::Fr);
}

TEST_F(SpracheApp, ALanguageSetBetweenTheDecisionAndItsPublishingStands) {
    // set_language runs while the first determination asks for the
    // desktop's languages: after that determination began and before it
    // publishes what it found. Without a settings file the choice cannot
    // reach the determination that way; only the cache carries it.
    fake.desktop.config_directory.clear();
    fake.desktop.languages = {{"de_DE.UTF-8"}};
    std::string gesetzt;
    // The hook runs during the determination, at the moment the desktop list is requested, and
    // calls set_language from inside it.
    fake.desktop.on_languages_asked = [&] { gesetzt = set_language(*app, "ru"); };
    // Ru wins over the desktop's de: the value stored meanwhile is returned, not the one just
    // found.
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::Ru);
    // set_language reports the code it set.
    EXPECT_EQ(gesetzt, "ru");
    EXPECT_EQ(sprachwahl().load(), static_cast<std::uint8_t>(Sprache::Ru));
    // Later lookups use the published Russian cell.
    EXPECT_EQ(text_holen(*app, T::MenueBearbeiten), "Правка");
}

TEST_F(SpracheApp, LookupAllocatesNothingAndFillingWorksInTheLanguageInForce) {
    fake.desktop.languages = {{"ru_RU.UTF-8"}};
    (void)aktuelle_sprache(*app);
    // The language is decided before counting starts, so only the three lookups below are
    // measured.
    zaehlen = true;
    zuteilungen = 0;
    std::string_view text;
    // text ends holding the last key's cell, AnmeldungTitel in Russian, which is checked after
    // counting stops.
    for (T key : {T::MenueUeber, T::UpdateAngebotText, T::AnmeldungTitel}) text = text_holen(*app, key);
    zaehlen = false;
    // Zero means none of the three lookups allocated on this thread.
    EXPECT_EQ(zuteilungen, 0);
    EXPECT_EQ(text, "\xd0\x92\xd1\x85\xd0\xbe\xd0\xb4 \xe2\x80\x93 Morvane");

    // Switching the cache to English makes text_mit fill the English cells below.
    sprachwahl().store(static_cast<std::uint8_t>(Sprache::En));
    EXPECT_EQ(text_mit(*app, T::UpdateKeinUpdateText, {{"titel", "Morvane"}, {"jetzt", "0.8.4"}}),
              "You are using the latest version of Morvane (0.8.4).");
    // Three pairs where the template has three names; titel appears twice and both occurrences are
    // filled.
    EXPECT_EQ(text_mit(*app, T::UpdateAngebotText, {{"titel", "Morvane"}, {"neu", "0.9.0"}, {"jetzt", "0.8.4"}}),
              "Morvane 0.9.0 is available, you are using 0.8.4. Update now? Morvane will restart afterwards.");
}

}  // namespace
}  // namespace morvane::test
