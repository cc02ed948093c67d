#pragma once

// The menu backend: the application's menu bar as a GMenu model, which GTK
// shows in every application window where the desktop does not show it
// itself, with one application action per item.

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <vector>

#include "application.hpp"
#include "gobject_ptr.hpp"
#include "mv/ports/menu.hpp"

namespace mv::gtk {

// The height of the menu bar that windows of this application show inside
// themselves; 0 when they show none.
int shown_menubar_height(GtkApplication* application);

class MenuBackend final : public MenuPort {
public:
    explicit MenuBackend(ApplicationBackend& application);
    ~MenuBackend() override;
    MenuBackend(const MenuBackend&) = delete;
    MenuBackend& operator=(const MenuBackend&) = delete;

    void set_events(MenuEvents* events) override { events_ = events; }
    Result<void> install(const MenuBar& bar) override;
    Result<void> set_text(MenuHandle handle, const std::string& text) override;

private:
    // Where an element sits: its menu (a section), its position there, and
    // the item that is inserted again with a new label.
    struct Placed {
        GObjectPtr<GMenu> menu;
        int position = 0;
        GObjectPtr<GMenuItem> item;
    };
    struct ActionTarget {
        MenuBackend* self;
        MenuNode::Type type;
        StandardItem standard;
        std::string id;
    };

    Result<GObjectPtr<GMenu>> build_menu(const std::vector<MenuNode>& nodes);
    Result<GObjectPtr<GMenuItem>> build_element(const MenuNode& node, std::string& action);
    void activate(const ActionTarget& target);
    void apply_standard(StandardItem item);
    void show_about();
    static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer data) noexcept;

    ApplicationBackend& application_;
    MenuEvents* events_ = nullptr;
    AboutInfo about_;
    GObjectPtr<GMenu> bar_;
    std::map<MenuHandle, Placed> placed_;
    std::vector<std::unique_ptr<ActionTarget>> targets_;
    std::vector<GObjectPtr<GSimpleAction>> actions_;
    std::vector<std::pair<std::string, std::vector<std::string>>> accels_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mv::gtk
