#pragma once

// The application's menu bar: built once from a description, its items'
// texts changed later, clicks reported back.
//
// Threads: every method on the main thread only. Events are delivered on
// the main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mv/result.hpp"

namespace mv {

// Names one element of the menu for later changes; unique in a process.
using MenuHandle = std::uint32_t;

// The kinds of labelled menu elements, as the shell records them.
enum class MenuKind : std::uint8_t { Item = 0, Submenu = 1, Standard = 2 };

// The desktop's standard items. The backend gives each its platform's usual
// behaviour and key; where the platform has no such thing the item is shown
// but cannot be chosen.
enum class StandardItem : std::uint8_t {
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    FullScreen,
    Minimize,
    Zoom,
    CloseWindow,
};

// One element of the menu description. Build elements with the functions
// below, which give each labelled one a fresh handle.
struct MenuNode {
    enum class Type : std::uint8_t { Item, Separator, Submenu, Standard };
    Type type = Type::Separator;
    MenuHandle handle = 0;                 // 0 for separators
    std::string text;
    std::string id;                        // ordinary items: reported when chosen
    StandardItem standard = StandardItem::About;
    std::vector<MenuNode> children;        // submenus
};

MenuNode menu_item(std::string id, std::string text);
MenuNode menu_standard(StandardItem item, std::string text);
MenuNode menu_separator();
MenuNode menu_submenu(std::string text, std::vector<MenuNode> children);

// What the About item shows.
struct AboutInfo {
    std::string name;
    std::string application_version;       // the web client's build
    std::string version;                   // the program's version
};

// The whole menu bar: its submenus, in order.
struct MenuBar {
    std::vector<MenuNode> submenus;
    AboutInfo about;
};

class MenuEvents {
public:
    virtual ~MenuEvents() = default;
    // An ordinary item was chosen.
    virtual void on_menu_item(const std::string& id) = 0;
    // The Quit item was chosen: the application ends at once.
    virtual void on_menu_quit() = 0;
};

class MenuPort {
public:
    virtual ~MenuPort() = default;

    virtual void set_events(MenuEvents* events) = 0;
    // Builds the menu bar and makes it the application's. On failure nothing
    // is installed.
    virtual Result<void> install(const MenuBar& bar) = 0;
    // Sets the text of one element of the installed menu (an item, a
    // standard item or a submenu's title). Fails for a handle it does not
    // know.
    virtual Result<void> set_text(MenuHandle handle, const std::string& text) = 0;
};

}  // namespace mv
