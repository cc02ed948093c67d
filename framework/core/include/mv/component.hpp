#pragma once

// The framework's components: named groups of commands that pages reach as
// "plugin:<component>|<command>" once the gate has found a rule for the call.
// The framework registers its core components itself; the application
// registers the others it uses. Registration happens before the application
// runs; afterwards the registry is only read, on the main thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mv/access.hpp"
#include "mv/responder.hpp"
#include "mv/result.hpp"

namespace mv {

class App;

// One call of a component command, with what the gate learnt about it.
struct ComponentCall {
    std::string command;            // the command inside the component
    Json args;                      // always a JSON object
    std::string window_label;
    std::string webview_label;
    std::vector<AccessRule> rules;  // the rules that let the call through
    Responder responder;
};

// Runs on the main thread and answers through the call's responder, at once
// or later.
using ComponentHandler = std::function<void(App&, ComponentCall&)>;

struct Component {
    std::string name;
    std::map<std::string, ComponentHandler, std::less<>> commands;
};

class ComponentRegistry final : public ComponentLookup {
public:
    // Fails when a component of that name is already registered.
    Result<void> add(Component component);

    ComponentMatch find(std::string_view component, std::string_view command) const override;
    // The handler of a known command; null otherwise.
    const ComponentHandler* handler(std::string_view component, std::string_view command) const;
    // Component name to its command names, in byte order.
    std::map<std::string, std::vector<std::string>> command_names() const;

private:
    std::map<std::string, Component, std::less<>> components_;
};

// The framework's core components, keyed as the page calls them: app, event,
// image, menu, path, resources, tray, webview and window.
std::vector<Component> core_components();

// The components an application registers for its own native use. Pages
// reach their commands only through a grant; a command these components
// cannot serve to a page answers that it is not supported in this build.
namespace components {
Component deep_link();
Component opener();
Component dialog();
Component updater();
Component window_state();
}  // namespace components

// The refusal of a command that this build names but does not carry out.
std::string not_supported(std::string_view component, std::string_view command);

}  // namespace mv
