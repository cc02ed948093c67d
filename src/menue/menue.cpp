/*
 * Builds the shell's menu bar of four submenus from standard items, one own "update" item and
 * separators, each labelled with text fetched for a text key. Every element built with a key, and
 * every submenu given its own key, is recorded with its kind, handle and key in one list. That
 * list is kept as the application's MenueTexte state once the bar is complete. menue_umbenennen
 * later walks it to set each recorded handle's text anew. menue_ereignis answers the "update" item
 * by running the given check on a detached thread.
 */
#include "menue/menue.hpp"

#include <memory>

#include "fenster/pruefungen.hpp"
#include "mv/build_settings.hpp"
#include "mv/detached_thread.hpp"

namespace morvane {

namespace {

using T = TextSchluessel;
using mv::StandardItem;

// Maps a node's type to the kind recorded for renaming; standard items and separators both come
// out as Standard.
mv::MenuKind art_von(const mv::MenuNode& node) {
    switch (node.type) {
    case mv::MenuNode::Type::Item: return mv::MenuKind::Item;
    case mv::MenuNode::Type::Submenu: return mv::MenuKind::Submenu;
    case mv::MenuNode::Type::Standard:
    case mv::MenuNode::Type::Separator: break;
    }
    return mv::MenuKind::Standard;
}

// A standard item labelled with its text, fetched right before it is made.
MenueElement standard(mv::App& app, StandardItem item, T key) {
    return {mv::menu_standard(item, std::string(text_holen(app, key))), key};
}

MenueElement trenner() { return {mv::menu_separator(), std::nullopt}; }

}  // namespace

// Fails on an empty element list. Otherwise the children's entries, then the submenu's own entry
// when a key is given, are appended to the caller's list together, so a failed submenu adds
// nothing to it.
mv::Result<mv::MenuNode> untermenue_bauen(mv::App& app, std::string titel, std::optional<TextSchluessel> eigener,
                                          std::vector<MenueElement> elemente, std::vector<MenueEintrag>& liste) {
    (void)app;
    if (elemente.empty()) return mv::error("leeres Untermenü: " + titel);
    std::vector<MenueEintrag> neu;
    std::vector<mv::MenuNode> kinder;
    for (auto& [node, key] : elemente) {
        // Only keyed elements are recorded; separators carry no key and are never renamed. The key
        // is stored as one byte and cast back in menue_umbenennen.
        if (key) neu.push_back({art_von(node), node.handle, static_cast<std::uint8_t>(*key)});
        kinder.push_back(std::move(node));
    }
    auto untermenue = mv::menu_submenu(std::move(titel), std::move(kinder));
    if (eigener) neu.push_back({mv::MenuKind::Submenu, untermenue.handle, static_cast<std::uint8_t>(*eigener)});
    liste.insert(liste.end(), neu.begin(), neu.end());
    return untermenue;
}

mv::Result<mv::MenuBar> menue_bauen(mv::App& app) {
    // Collects the entries of all four submenus; it becomes the stored MenueTexte only after every
    // submenu succeeded.
    std::vector<MenueEintrag> liste;
    mv::MenuBar bar;

    std::vector<MenueElement> programm;
    programm.push_back(standard(app, StandardItem::About, T::MenueUeber));
    // The id "update" is the one menue_ereignis reacts to.
    programm.push_back({mv::menu_item("update", std::string(text_holen(app, T::MenueAktualisieren))),
                        T::MenueAktualisieren});
    programm.push_back(trenner());
    programm.push_back(standard(app, StandardItem::Services, T::MenueDienste));
    programm.push_back(trenner());
    programm.push_back(standard(app, StandardItem::Hide, T::MenueAusblenden));
    programm.push_back(standard(app, StandardItem::HideOthers, T::MenueAndereAusblenden));
    programm.push_back(standard(app, StandardItem::ShowAll, T::MenueAlleEinblenden));
    programm.push_back(trenner());
    programm.push_back(standard(app, StandardItem::Quit, T::MenueBeenden));
    // The application menu is titled with the product name and gets no key of its own, so its
    // title is never renamed.
    auto app_menue = untermenue_bauen(app, std::string(produktname), std::nullopt, std::move(programm), liste);
    if (!app_menue) return mv::error(app_menue.error());

    std::vector<MenueElement> bearbeiten;
    bearbeiten.push_back(standard(app, StandardItem::Undo, T::MenueWiderrufen));
    bearbeiten.push_back(standard(app, StandardItem::Redo, T::MenueWiederholen));
    bearbeiten.push_back(trenner());
    bearbeiten.push_back(standard(app, StandardItem::Cut, T::MenueAusschneiden));
    bearbeiten.push_back(standard(app, StandardItem::Copy, T::MenueKopieren));
    bearbeiten.push_back(standard(app, StandardItem::Paste, T::MenueEinsetzen));
    bearbeiten.push_back(standard(app, StandardItem::SelectAll, T::MenueAllesAuswaehlen));
    auto edit = untermenue_bauen(app, std::string(text_holen(app, T::MenueBearbeiten)), T::MenueBearbeiten,
                                 std::move(bearbeiten), liste);
    if (!edit) return mv::error(edit.error());

    std::vector<MenueElement> darstellung;
    darstellung.push_back(standard(app, StandardItem::FullScreen, T::MenueVollbild));
    auto view = untermenue_bauen(app, std::string(text_holen(app, T::MenueDarstellung)), T::MenueDarstellung,
                                 std::move(darstellung), liste);
    if (!view) return mv::error(view.error());

    std::vector<MenueElement> fenster;
    fenster.push_back(standard(app, StandardItem::Minimize, T::MenueMinimieren));
    fenster.push_back(standard(app, StandardItem::Zoom, T::MenueZoomen));
    fenster.push_back(trenner());
    fenster.push_back(standard(app, StandardItem::CloseWindow, T::MenueFensterSchliessen));
    auto window = untermenue_bauen(app, std::string(text_holen(app, T::MenueFenster)), T::MenueFenster,
                                   std::move(fenster), liste);
    if (!window) return mv::error(window.error());

    // The order here is the order of the submenus in the bar.
    bar.submenus = {std::move(*app_menue), std::move(*edit), std::move(*view), std::move(*window)};
    bar.about.name = std::string(produktname);
    // Shows at most the commit's first seven characters; a shorter text is taken whole.
    bar.about.application_version = "Web-App " + std::string(mv::build_settings::webapp_commit).substr(0, 7);
    bar.about.version = std::string(mv::build_settings::version);

    auto texte = std::make_shared<MenueTexte>();
    texte->eintraege = std::move(liste);
    app.manage(std::move(texte));
    return bar;
}

void menue_ereignis(mv::App& app, const std::string& id, const std::function<void(mv::App&)>& pruefen) {
    // Any other id, or no check given, does nothing.
    if (id != "update" || !pruefen) return;
    // The check waits on dialogs and the network; the menu stays usable.
    // A thread that cannot be started means no check, nothing more.
    (void)mv::start_detached([&app, pruefen] { pruefen(app); });
}

void menue_umbenennen(mv::App& app) {
    auto* texte = app.find_state<MenueTexte>();
    // Without a built menu there is no list to walk, and nothing happens.
    if (!texte) return;
    // The list is walked under its own mutex, and each recorded entry's text is fetched anew for
    // its key.
    std::lock_guard lock(texte->mutex);
    for (const auto& eintrag : texte->eintraege) {
        const auto text = text_holen(app, static_cast<TextSchluessel>(eintrag.text_key));
        (void)app.set_menu_text(eintrag.handle, std::string(text));
    }
}

}  // namespace morvane
