#pragma once

// The application menu: four submenus (the application's, Edit, View,
// Window) of the desktop's standard items and one item of the shell's own,
// "update". Every labelled element is recorded with its text key, so that a
// change of language relabels the whole menu.

#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "mv/app.hpp"
#include "sprache/sprache.hpp"

namespace morvane {

// One labelled menu element.
struct MenueEintrag {
    mv::MenuKind art;
    mv::MenuHandle handle;
    std::uint8_t text_key;
};

// The 20 labelled elements in menu order; placed under management by
// menue_bauen and never changed afterwards. Only set_language takes the
// mutex, while it relabels.
struct MenueTexte {
    std::mutex mutex;
    std::vector<MenueEintrag> eintraege;
};

// One element of a submenu with the key of its label, or none (separators).
using MenueElement = std::pair<mv::MenuNode, std::optional<TextSchluessel>>;

// Builds one submenu from its elements in order and appends to `liste` an
// entry for each element with a key, then one for the submenu itself if it
// has its own key. Fails for a submenu without elements, appending nothing.
mv::Result<mv::MenuNode> untermenue_bauen(mv::App& app, std::string titel, std::optional<TextSchluessel> eigener,
                                          std::vector<MenueElement> elemente, std::vector<MenueEintrag>& liste);

// Builds the menu bar in the language in force and places MenueTexte under
// management. Called once by the framework while the application is built.
mv::Result<mv::MenuBar> menue_bauen(mv::App& app);

// The menu-event listener: "update" starts `pruefen` (an interactive update
// check) on a detached thread of its own and returns at once; every other
// id is ignored.
void menue_ereignis(mv::App& app, const std::string& id, const std::function<void(mv::App&)>& pruefen);

// Sets the text of every recorded element to its text in the language in
// force, one by one on the main thread; failures are skipped. Does nothing
// without MenueTexte. Must not run on the main thread.
void menue_umbenennen(mv::App& app);

}  // namespace morvane
