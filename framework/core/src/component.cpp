#include "mv/component.hpp"

#include "components/core_components.hpp"

namespace mv {

Result<void> ComponentRegistry::add(Component component) {
    std::string name = component.name;
    if (!components_.emplace(name, std::move(component)).second)
        return error("a component named " + name + " is already registered");
    return {};
}

ComponentMatch ComponentRegistry::find(std::string_view component, std::string_view command) const {
    auto it = components_.find(component);
    if (it == components_.end()) return ComponentMatch::NoComponent;
    return it->second.commands.count(command) ? ComponentMatch::Known : ComponentMatch::NoCommand;
}

const ComponentHandler* ComponentRegistry::handler(std::string_view component, std::string_view command) const {
    auto it = components_.find(component);
    if (it == components_.end()) return nullptr;
    auto cmd = it->second.commands.find(command);
    return cmd == it->second.commands.end() ? nullptr : &cmd->second;
}

std::map<std::string, std::vector<std::string>> ComponentRegistry::command_names() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [name, component] : components_) {
        auto& names = out[name];
        for (const auto& [command, handler] : component.commands) names.push_back(command);
    }
    return out;
}

std::string not_supported(std::string_view component, std::string_view command) {
    return "Command plugin:" + std::string(component) + "|" + std::string(command) + " is not supported in this build";
}

namespace {

// A component whose commands this build names but does not carry out: each
// answers the not-supported refusal, so a page learns plainly that nothing
// happened.
Component unsupported(std::string name, std::initializer_list<const char*> commands) {
    Component component{name, {}};
    for (const char* command : commands) {
        component.commands.emplace(command, [name, command = std::string(command)](App&, ComponentCall& call) {
            std::move(call.responder).reject(not_supported(name, command));
        });
    }
    return component;
}

}  // namespace

std::vector<Component> core_components() {
    std::vector<Component> out;
    out.push_back(core::app_component());
    out.push_back(core::event_component());
    // Images, menus, resources and the tray: nothing in this build defines
    // what their arguments are made of (image data, menu item handles, tray
    // icons), so their commands refuse rather than guess.
    out.push_back(unsupported("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
    out.push_back(unsupported(
        "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"}));
    out.push_back(core::path_component());
    out.push_back(unsupported("resources", {"close"}));
    out.push_back(unsupported("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                       "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
    out.push_back(core::webview_component());
    out.push_back(core::window_component());
    return out;
}

namespace components {

// The application uses these components from its native code; a page
// reaches their commands only through a grant, and none of them has a page
// side in this build.
Component deep_link() { return unsupported("deep-link", {"get_current", "is_registered", "register", "unregister"}); }
Component opener() { return unsupported("opener", {"open_path", "open_url", "reveal_item_in_dir"}); }
Component dialog() { return unsupported("dialog", {"message", "open", "save"}); }
Component updater() { return unsupported("updater", {"check", "download", "download_and_install", "install"}); }
Component window_state() { return unsupported("window-state", {"filename", "restore_state", "save_window_state"}); }

}  // namespace components

}  // namespace mv
