// The "app" component (facts about the application) and the "event"
// component (named events between pages and the application).

#include "components/arguments.hpp"
#include "components/core_components.hpp"
#include "mv/app.hpp"

namespace mv::core {

namespace {

namespace args = component_args;

// Each helper moves the responder out of the call, so a handler uses one of them once and then
// returns; the handlers below write "return fail(...)" to stop there.
void answer(ComponentCall& call, Json value) { std::move(call.responder).resolve(std::move(value)); }
void fail(ComponentCall& call, std::string text) { std::move(call.responder).reject(std::move(text)); }

// A listener's handler id, as the page's core script hands it out.
Result<std::uint64_t> unsigned_arg(const ComponentCall& call, const std::string& key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return error(args::missing(call, key));
    // Accepts a value stored as unsigned, or a signed integer that is not negative. -1, 1.5 and
    // 2.0 are refused.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
        return error(args::wrong_type(call, key, *it, "an unsigned integer"));
    // A non-negative signed value converts to the same unsigned number.
    return it->get<std::uint64_t>();
}

Result<std::string> event_name(const ComponentCall& call) {
    auto name = args::text(call, "event");
    // A missing or non-string event is passed back with the argument reader's own text.
    if (!name) return name;
    if (!valid_event_name(*name))
        return error(args::invalid(call, "event",
                                   "an event name is 1 to 256 of A-Z, a-z, 0-9, \"-\", \"/\", \":\" and \"_\""));
    return name;
}

Json payload_of(const ComponentCall& call) {
    auto it = call.args.find("payload");
    // Only an absent payload becomes null; a payload that is present, null included, is passed on
    // as given.
    return it == call.args.end() ? Json(nullptr) : *it;
}

// Links opened with the application's scheme come from the desktop alone; a
// page that could emit their event would pass its own text off as such a
// link to everything that listens for them.
bool reserved_for_the_desktop(const std::string& event) { return event.rfind("deep-link://", 0) == 0; }

}  // namespace

// The facts come from the application's configuration at the time of each call, not from values
// captured when the component is built.
Component app_component() {
    Component c{"app", {}};
    c.commands["version"] = [](App& app, ComponentCall& call) { answer(call, app.config().version); };
    c.commands["name"] = [](App& app, ComponentCall& call) { answer(call, app.config().product_name); };
    c.commands["mvfw_version"] = [](App&, ComponentCall& call) { answer(call, std::string(framework_version)); };
    c.commands["identifier"] = [](App& app, ComponentCall& call) { answer(call, app.config().identifier); };
    c.commands["bundle_type"] = [](App& app, ComponentCall& call) {
        const auto& type = app.config().bundle_type;
        // A bundle type that is not configured is answered as null.
        answer(call, type ? Json(*type) : Json(nullptr));
    };
    // Answered as true without asking the application.
    c.commands["supports_multiple_windows"] = [](App&, ComponentCall& call) { answer(call, true); };
    // Listeners for application-level events of mobile platforms (a back
    // button, for one): this desktop has none to offer.
    for (const char* command : {"register_listener", "remove_listener"}) {
        c.commands[command] = [command = std::string(command)](App&, ComponentCall& call) {
            fail(call, not_supported("app", command));
        };
    }
    // These are refused with the same not-supported text as the listener commands.
    for (const char* command : {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
                                "remove_data_store", "set_app_theme", "set_dock_visibility"}) {
        c.commands[command] = [command = std::string(command)](App&, ComponentCall& call) {
            fail(call, not_supported("app", command));
        };
    }
    return c;
}

Component event_component() {
    Component c{"event", {}};
    // Checks the event name and then the handler id before anything is registered. The listener is
    // tied to the calling window's label, and the answer is the id that listen_page returns;
    // unlisten takes that value under the key "id".
    c.commands["listen"] = [](App& app, ComponentCall& call) {
        auto event = event_name(call);
        if (!event) return fail(call, event.error());
        auto handler = unsigned_arg(call, "handler");
        if (!handler) return fail(call, handler.error());
        auto id = app.listen_page(call.window_label, *event, *handler);
        if (!id) return fail(call, id.error());
        answer(call, *id);
    };
    c.commands["unlisten"] = [](App& app, ComponentCall& call) {
        auto event = event_name(call);
        if (!event) return fail(call, event.error());
        auto id = unsigned_arg(call, "id");
        if (!id) return fail(call, id.error());
        // Answers null once the arguments are valid, since unlisten_page gives back no result to
        // report.
        app.unlisten_page(call.window_label, *event, *id);
        answer(call, nullptr);
    };
    c.commands["emit"] = [](App& app, ComponentCall& call) {
        auto event = event_name(call);
        if (!event) return fail(call, event.error());
        // The reserved prefix is checked only after the name has passed valid_event_name.
        if (reserved_for_the_desktop(*event)) return fail(call, "event " + *event + " comes only from the desktop");
        app.emit(*event, payload_of(call));
        answer(call, nullptr);
    };
    // The target is read before the event, so a call lacking both reports the missing target. The
    // target is passed on as given, with no check of its own here.
    c.commands["emit_to"] = [](App& app, ComponentCall& call) {
        auto target = args::text(call, "target");
        if (!target) return fail(call, target.error());
        auto event = event_name(call);
        if (!event) return fail(call, event.error());
        if (reserved_for_the_desktop(*event)) return fail(call, "event " + *event + " comes only from the desktop");
        app.emit_to(*target, *event, payload_of(call));
        answer(call, nullptr);
    };
    return c;
}

}  // namespace mv::core
