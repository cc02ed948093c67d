/*
 * Builds the application's menu bar from a tree of menu nodes as GMenu models and GSimpleActions,
 * and carries out what they do when chosen. install turns each top-level submenu into an item
 * through build_element and build_menu. build_menu splits each list at separators into sections
 * and records, for each handle, the section, position and item, so that set_text can relabel it
 * later. Every item or standard entry gets an action whose activate signal brings an ActionTarget
 * back to activate. The actions, accelerators and bar reach the GtkApplication through posted work
 * that is guarded by alive_, which the destructor clears.
 */
#include "menu.hpp"

#include <webkit2/webkit2.h>

#include <cassert>
#include <string>

namespace mv::gtk {

namespace {

// How one standard entry is wired: the action name it is placed under with the app. prefix, its
// accelerator, and whether its action can be activated.
struct StandardSpec {
    const char* action;
    // The desktop's usual accelerator, or null.
    const char* accel;
    // Linux has nothing to do for the macOS services menu or for hiding and
    // showing other applications: such items stay in the menu, but cannot
    // be chosen.
    bool available;
};

// Hide stays available although its macOS neighbours do not, because apply_standard carries it out
// by iconifying every window.
StandardSpec spec_of(StandardItem item) {
    switch (item) {
    case StandardItem::About: return {"mv-about", nullptr, true};
    case StandardItem::Services: return {"mv-services", nullptr, false};
    case StandardItem::Hide: return {"mv-hide", nullptr, true};
    case StandardItem::HideOthers: return {"mv-hide-others", nullptr, false};
    case StandardItem::ShowAll: return {"mv-show-all", nullptr, false};
    case StandardItem::Quit: return {"mv-quit", "<Primary>q", true};
    case StandardItem::Undo: return {"mv-undo", "<Primary>z", true};
    case StandardItem::Redo: return {"mv-redo", "<Primary><Shift>z", true};
    case StandardItem::Cut: return {"mv-cut", "<Primary>x", true};
    case StandardItem::Copy: return {"mv-copy", "<Primary>c", true};
    case StandardItem::Paste: return {"mv-paste", "<Primary>v", true};
    case StandardItem::SelectAll: return {"mv-select-all", "<Primary>a", true};
    case StandardItem::FullScreen: return {"mv-fullscreen", "F11", true};
    case StandardItem::Minimize: return {"mv-minimize", nullptr, true};
    case StandardItem::Zoom: return {"mv-zoom", nullptr, true};
    case StandardItem::CloseWindow: return {"mv-close-window", "<Primary>w", true};
    }
    // Reached only for a value outside the enumeration, which gets a disabled action of its own
    // name.
    return {"mv-unknown", nullptr, false};
}

// Gives the WebKit editing command for the six editing entries and null for any other;
// apply_standard asks only for those six.
const char* editing_command(StandardItem item) {
    switch (item) {
    case StandardItem::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
    }
}

}  // namespace

// Gives the height the menu bar takes inside a window. It is 0 when the application has no menu
// bar, and also 0 when the desktop shell shows the bar itself, because the windows then carry
// none.
int shown_menubar_height(GtkApplication* application) {
    GMenuModel* model = gtk_application_get_menubar(application);
    if (!model) return 0;
    gboolean shell_shows = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-shell-shows-menubar", &shell_shows, nullptr);
    if (shell_shows) return 0;
    // Measured on a bar of the same model: the bar inside a window is made
    // by GTK and cannot be reached. Its items are shown, as in a window; a
    // bar of hidden items takes no height.
    GtkWidget* bar = gtk_menu_bar_new_from_model(model);
    // The new bar is floating; sinking it gives this function the reference that the unref after
    // destroy drops.
    g_object_ref_sink(bar);
    gtk_widget_show_all(bar);
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return natural;
}

// Every GTK call reaches the application through this reference, so the application backend must
// outlive this one.
MenuBackend::MenuBackend(ApplicationBackend& application) : application_(application) {}

// Clearing alive_ first makes the closure posted by install do nothing if it has not run yet.
// targets_ and actions_ are filled in step, so index i pairs each action with the target given to
// its handler. Disconnecting by that data stops an action that outlives this backend from calling
// into freed targets.
MenuBackend::~MenuBackend() {
    *alive_ = false;
    // The application may hold the actions longer than this backend lives.
    for (size_t i = 0; i < actions_.size(); ++i)
        g_signal_handlers_disconnect_matched(actions_[i].get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             targets_[i].get());
}

// Makes the GMenuItem for a node that is not a separator and reports its action name through
// action; a submenu leaves it as the caller passed it (empty). An item is named after its handle,
// so handle 7 gives mv-item-7, whose detailed action is app.mv-item-7.
Result<GObjectPtr<GMenuItem>> MenuBackend::build_element(const MenuNode& node, std::string& action) {
    switch (node.type) {
    case MenuNode::Type::Item:
        action = "mv-item-" + std::to_string(node.handle);
        break;
    case MenuNode::Type::Standard:
        action = spec_of(node.standard).action;
        break;
    case MenuNode::Type::Submenu: {
        auto sub = build_menu(node.children);
        if (!sub) return unexpected(sub.error());
        // By this point the submenu's children are already recorded in placed_ and have their
        // actions; the handle check below never applies to submenus.
        return GObjectPtr<GMenuItem>::adopt(g_menu_item_new_submenu(node.text.c_str(), G_MENU_MODEL(sub->get())));
    }
    case MenuNode::Type::Separator:
        return error("a separator is no element");
    }
    // Handle 0 is refused for items and standard entries, which are recorded in placed_ by their
    // handle.
    if (node.handle == 0) return error("a menu element without a handle");
    return GObjectPtr<GMenuItem>::adopt(g_menu_item_new(node.text.c_str(), ("app." + action).c_str()));
}

// A menu with separators becomes sections: GMenu draws a separator between
// two sections.
Result<GObjectPtr<GMenu>> MenuBackend::build_menu(const std::vector<MenuNode>& nodes) {
    // Nodes gather in section until a separator closes it into menu. An empty section is never
    // appended, so leading, trailing or doubled separators add no empty group.
    auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        // The appended section stays alive inside menu and in the placed_ entries that retained
        // it; later nodes go to this fresh one.
        section = GObjectPtr<GMenu>::adopt(g_menu_new());
    };
    for (const auto& node : nodes) {
        if (node.type == MenuNode::Type::Separator) {
            close_section();
            continue;
        }
        std::string action;
        auto item = build_element(node, action);
        if (!item) return unexpected(item.error());
        // Handles must be unique across the whole bar because placed_ is keyed by them. The check
        // follows build_element, so a duplicate submenu is caught only after its children were
        // recorded.
        if (placed_.count(node.handle)) return error("a menu element appears twice");
        // The position counts within the current section, not the whole menu: the third item after
        // a separator is at 2, as set_text expects.
        const int position = g_menu_model_get_n_items(G_MENU_MODEL(section.get()));
        g_menu_append_item(section.get(), item->get());
        placed_[node.handle] = Placed{GObjectPtr<GMenu>::retain(section.get()), position, std::move(*item)};
        // Submenus leave action empty and get no GAction.
        if (action.empty()) continue;

        // The target's address is the signal's data, so it must not move; unique_ptr keeps it
        // fixed while targets_ grows.
        auto target = std::make_unique<ActionTarget>(ActionTarget{this, node.type, node.standard, node.id});
        auto simple = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(action.c_str(), nullptr));
        if (node.type == MenuNode::Type::Standard) {
            const StandardSpec spec = spec_of(node.standard);
            g_simple_action_set_enabled(simple.get(), spec.available ? TRUE : FALSE);
            // Accelerators are only queued here; the work posted by install hands them to the
            // application.
            if (spec.accel) accels_.push_back({"app." + action, {spec.accel}});
        }
        g_signal_connect(simple.get(), "activate", G_CALLBACK(&MenuBackend::on_activate), target.get());
        // Both vectors are pushed together so that the same index in each belongs to the same
        // node, which the destructor relies on.
        targets_.push_back(std::move(target));
        actions_.push_back(std::move(simple));
    }
    close_section();
    return menu;
}

// Builds the whole bar on the calling thread and hands it to GTK later through post, and refuses a
// second call after a success. On any failure every record gathered so far is dropped and bar_
// stays empty, so install can be tried again.
Result<void> MenuBackend::install(const MenuBar& bar) {
    if (bar_) return error("the menu is already installed");
    auto built = [&]() -> Result<GObjectPtr<GMenu>> {
        auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
        for (const auto& submenu : bar.submenus) {
            // Items, standard entries and separators are refused at the top level.
            if (submenu.type != MenuNode::Type::Submenu) return error("the menu bar holds only submenus");
            std::string unused;
            auto item = build_element(submenu, unused);
            if (!item) return unexpected(item.error());
            const int position = g_menu_model_get_n_items(G_MENU_MODEL(menu.get()));
            g_menu_append_item(menu.get(), item->get());
            // Top-level submenus are recorded against the bar itself, so set_text relabels them
            // there.
            placed_[submenu.handle] = Placed{GObjectPtr<GMenu>::retain(menu.get()), position, std::move(*item)};
        }
        return menu;
    }();
    if (!built) {
        placed_.clear();
        targets_.clear();
        actions_.clear();
        accels_.clear();
        return unexpected(built.error());
    }
    bar_ = std::move(*built);
    about_ = bar.about;
    // The application takes its menu bar, actions and keys once it has
    // started (a second start that only hands over its links never does);
    // posted work waits for that, and runs before any window exists.
    application_.post([this, alive = alive_]() {
        // The closure holds its own copy of alive_, so after the backend is gone it can still read
        // the flag and return without touching this.
        if (!*alive) return;
        GtkApplication* app = application_.gtk_application();
        for (auto& action : actions_) g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
        for (auto& [name, keys] : accels_) {
            std::vector<const char*> list;
            for (auto& key : keys) list.push_back(key.c_str());
            list.push_back(nullptr);
            gtk_application_set_accels_for_action(app, name.c_str(), list.data());
        }
        gtk_application_set_menubar(app, G_MENU_MODEL(bar_.get()));
    });
    return {};
}

// Runs only on the main thread, since it changes models GTK may be showing, and an unknown handle
// gives an error. The item is removed and reinserted with all its attributes. For example, an item
// at position 2 is removed, the later items shift down by one, and it goes back in at 2, which
// shifts them back.
Result<void> MenuBackend::set_text(MenuHandle handle, const std::string& text) {
    assert(application_.on_main_thread());
    auto it = placed_.find(handle);
    if (it == placed_.end()) return error("no such menu element");
    Placed& placed = it->second;
    // A GMenu cannot change an item in place: the item is taken out and put
    // back at the same position, which the shown menus follow, even open.
    g_menu_item_set_label(placed.item.get(), text.c_str());
    g_menu_remove(placed.menu.get(), placed.position);
    g_menu_insert_item(placed.menu.get(), placed.position, placed.item.get());
    return {};
}

// A static trampoline for the activate signal: data is the ActionTarget connected in build_menu,
// whose self leads back to the backend.
void MenuBackend::on_activate(GSimpleAction*, GVariant*, gpointer data) noexcept {
    auto* target = static_cast<ActionTarget*>(data);
    target->self->activate(*target);
}

// A plain item goes to the event sink by its id, and is dropped when no sink is set; standard
// entries are carried out here.
void MenuBackend::activate(const ActionTarget& target) {
    if (target.type == MenuNode::Type::Item) {
        if (events_) events_->on_menu_item(target.id);
        return;
    }
    apply_standard(target.standard);
}

// Acts on the window GtkApplication reports as active; when there is none, the entries bound to a
// window do nothing.
void MenuBackend::apply_standard(StandardItem item) {
    GtkApplication* app = application_.gtk_application();
    GtkWindow* active = gtk_application_get_active_window(app);
    switch (item) {
    case StandardItem::About:
        show_about();
        return;
    case StandardItem::Quit:
        if (events_) events_->on_menu_quit();
        return;
    case StandardItem::Hide:
        // Hiding the application: every window of it goes to the desktop's
        // task list, from where the user brings it back.
        for (GList* l = gtk_application_get_windows(app); l; l = l->next) gtk_window_iconify(GTK_WINDOW(l->data));
        return;
    case StandardItem::Services:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
        // Their actions are created disabled, so this is reached only if something activates them
        // anyway; nothing is done.
        return;
    case StandardItem::Undo:
    case StandardItem::Redo:
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll: {
        if (!active) return;
        // Only a web view that is the window's direct child receives the command; any other
        // content is left alone.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(active));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(child), editing_command(item));
        return;
    }
    case StandardItem::FullScreen: {
        if (!active) return;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(active));
        // A window that is not yet realised has no GdkWindow and counts as not fullscreen, so the
        // entry makes it fullscreen.
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full) gtk_window_unfullscreen(active);
        else gtk_window_fullscreen(active);
        return;
    }
    case StandardItem::Minimize:
        if (active) gtk_window_iconify(active);
        return;
    case StandardItem::Zoom:
        if (!active) return;
        // Zoom toggles: a maximised window is restored, and any other is maximised.
        if (gtk_window_is_maximized(active)) gtk_window_unmaximize(active);
        else gtk_window_maximize(active);
        return;
    case StandardItem::CloseWindow:
        // Closing goes the way of the close button, so the framework's close
        // rules apply.
        if (active) gtk_window_close(active);
        return;
    }
}

void MenuBackend::show_about() {
    GtkApplication* app = application_.gtk_application();
    // The dialog is parented to the active window, which may be none. Its fields come from the bar
    // given to install, and application_version fills the comments line.
    gtk_show_about_dialog(gtk_application_get_active_window(app), "program-name", about_.name.c_str(), "version",
                          about_.version.c_str(), "comments", about_.application_version.c_str(), nullptr);
}

}  // namespace mv::gtk
