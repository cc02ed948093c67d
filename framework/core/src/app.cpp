#include "mv/app.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cassert>

#include <cctype>
#include <cstdio>

#include "mv/bounded_file.hpp"
#include "mv/channel_limits.hpp"
#include "mv/durable_file.hpp"
#include "mv/oneshot.hpp"
#include "mv/window_state.hpp"
#include "mv/worker_pool.hpp"

namespace mv {

namespace {

std::string random_key() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Text that is not UTF-8 (a command name or a stored value the page sent
// oddly) is answered with replacement characters rather than failing.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// ---- WindowRef ----

#define MV_WINDOW_OP(expr) app_->run_on_main([&]() { return app_->platform_.windows->expr; })

Result<void> WindowRef::show() const { return MV_WINDOW_OP(show(label_)); }
Result<void> WindowRef::hide() const { return MV_WINDOW_OP(hide(label_)); }
Result<void> WindowRef::unminimize() const { return MV_WINDOW_OP(unminimize(label_)); }
Result<void> WindowRef::set_focus() const { return MV_WINDOW_OP(focus(label_)); }
Result<bool> WindowRef::is_visible() const { return MV_WINDOW_OP(is_visible(label_)); }
Result<void> WindowRef::set_title(const std::string& title) const { return MV_WINDOW_OP(set_title(label_, title)); }
Result<std::string> WindowRef::title() const { return MV_WINDOW_OP(title(label_)); }
Result<void> WindowRef::close() const { return MV_WINDOW_OP(close(label_)); }
Result<void> WindowRef::destroy() const {
    return app_->run_on_main([&]() -> Result<void> {
        // The window keeps its last place for the next run, as a close keeps it.
        if (auto g = app_->platform_.windows->geometry(label_)) app_->on_geometry(label_, *g);
        return app_->platform_.windows->destroy(label_);
    });
}
Result<void> WindowRef::navigate(const std::string& url) const { return MV_WINDOW_OP(navigate(label_, url)); }
Result<void> WindowRef::eval(const std::string& script) const {
    return MV_WINDOW_OP(evaluate_script(label_, script));
}

#undef MV_WINDOW_OP

// ---- App ----

App::App(Platform platform, FrameworkConfig config)
    : platform_(platform), config_(std::move(config)),
      invoke_key_(config_.fixed_invoke_key && !config_.fixed_invoke_key->empty() ? *config_.fixed_invoke_key
                                                                                 : random_key()),
      workers_(std::make_unique<WorkerPool>()), authority_(config_.authority) {
    for (auto& component : core_components()) (void)components_.add(std::move(component));
    // The core script learns this run's invoke key and the channel's address.
    if (!config_.global_api_scripts.empty()) {
        std::string& core = config_.global_api_scripts.front();
        replace_all(core, "@INVOKE_KEY@", invoke_key_);
        replace_all(core, "@IPC_BASE@", config_.ipc_scheme + "://localhost/");
    }
    platform_.application->set_events(this);
    platform_.windows->set_events(this);
    platform_.menu->set_events(this);
}

App::~App() {
    platform_.application->set_events(nullptr);
    platform_.windows->set_events(nullptr);
    platform_.menu->set_events(nullptr);
}

Result<void> App::build() {
    if (!menu_builder_) return {};
    auto bar = menu_builder_(*this);
    if (!bar) return unexpected(bar.error());
    return platform_.menu->install(*bar);
}

int App::run() {
    load_window_state();
    platform_.application->post([this]() {
        launched_ = true;
        if (config_.default_icon_size > 0)
            platform_.windows->set_default_icon(config_.default_icon_rgba, config_.default_icon_size, config_.default_icon_size);
        if (setup_) {
            auto done = setup_(*this);
            if (!done) {
                std::fprintf(stderr, "%s\n", done.error().c_str());
                exiting_ = true;
                platform_.application->quit(1);
                return;
            }
        }
        if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::Ready, {}, nullptr, {}});
    });
    int code = platform_.application->run();
    // The desktop may end the loop on its own, as a session manager does
    // that does not wait for the program; the window state is written all
    // the same.
    // A start that only handed its links to the running program never ran
    // here: the running one owns the file, and this one must not overwrite
    // it with what it read at start.
    if (!exiting_ && launched_) {
        exiting_ = true;
        save_window_state();
    }
    if (code == restart_exit_code) platform_.application->relaunch();
    return code;
}

void App::post(Task task) { platform_.application->post(std::move(task)); }

void App::spawn(Task task) { workers_->spawn(std::move(task)); }

Result<WindowRef> App::build_window(WindowBuilder builder) {
    std::string label = builder.label;
    auto built = run_on_main([&]() { return build_window_on_main(std::move(builder)); });
    if (!built) return unexpected(built.error());
    return WindowRef(this, std::move(label));
}

WindowSpec App::window_spec(WindowBuilder& b) {
    WindowSpec spec;
    spec.label = b.label;
    spec.url = b.external_url ? *b.external_url : asset_origin() + "/" + b.path;
    spec.title = b.title;
    spec.width = b.width;
    spec.height = b.height;
    spec.min_width = b.min_width;
    spec.min_height = b.min_height;
    spec.parent = b.parent;
    spec.web_client = !b.external_url;
    // Only the web client's windows are the application's own: a window that
    // shows an outside page, such as the sign-in, carries no application menu.
    spec.menu_bar = spec.web_client;
    spec.ephemeral = b.ephemeral;
    spec.native_drag_drop = b.native_drag_drop;
    spec.background_throttling = b.background_throttling;
    if (spec.web_client) spec.init_scripts = config_.global_api_scripts;
    for (auto& s : b.init_scripts) spec.init_scripts.push_back(std::move(s));
    const bool remembered = std::find(config_.window_state_excluded.begin(), config_.window_state_excluded.end(),
                                      b.label) == config_.window_state_excluded.end();
    if (remembered) {
        if (auto it = window_states_.find(b.label); it != window_states_.end()) spec.restore = it->second;
    }
    return spec;
}

Result<void> App::build_window_on_main(WindowBuilder b) {
    if (platform_.windows->has_window(b.label)) return error("a window labelled " + b.label + " already exists");
    WindowSpec spec = window_spec(b);
    hooks_[b.label] = Hooks{std::move(b.on_navigation), std::move(b.on_page_load)};
    auto created = platform_.windows->create_window(spec);
    if (!created) hooks_.erase(spec.label);
    return created;
}

void App::prepare_window(WindowBuilder b) {
    assert(on_main_thread());
    if (launched_ || platform_.windows->has_window(b.label)) return;
    WindowSpec spec = window_spec(b);
    // The page's first navigation is decided as soon as its load starts,
    // so the window's hooks are in place before the window is built.
    hooks_[b.label] = Hooks{std::move(b.on_navigation), std::move(b.on_page_load)};
    platform_.windows->prepare_window(spec);
}

std::optional<WindowRef> App::window(const std::string& label) {
    bool exists = run_on_main([&]() { return platform_.windows->has_window(label); });
    if (!exists) return std::nullopt;
    return WindowRef(this, label);
}

std::vector<std::string> App::window_labels() {
    return run_on_main([&]() { return platform_.windows->window_labels(); });
}

void App::show_application() {
    run_on_main([&]() { platform_.application->show_application(); });
}

Result<void> App::set_menu_text(MenuHandle handle, const std::string& text) {
    return run_on_main([&]() { return platform_.menu->set_text(handle, text); });
}

void App::on_menu_item(const std::string& id) {
    if (menu_listener_) menu_listener_(*this, id);
}

// The Quit item ends the application at once: no exit request, so nothing
// can hold it back.
void App::on_menu_quit() { terminate(); }

LoginItemStatus App::login_item_status() { return platform_.launch_at_login->status(); }
Result<void> App::register_login_item() { return platform_.launch_at_login->register_item(); }
Result<void> App::unregister_login_item() { return platform_.launch_at_login->unregister_item(); }

void App::exit(int code) {
    post([this, code]() { request_exit(code); });
}

void App::terminate() {
    post([this]() {
        if (exiting_) return;
        finish_exit(0);
    });
}

void App::request_exit(std::optional<int> code) {
    if (exiting_) return;
    bool prevent = false;
    if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::ExitRequested, code, &prevent, {}});
    if (prevent || exiting_) return;
    finish_exit(code.value_or(0));
}

void App::finish_exit(int code) {
    exiting_ = true;
    save_window_state();
    if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::Exit, code, nullptr, {}});
    platform_.application->quit(code);
}

void App::listen(const std::string& event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace(event, Listener{std::move(handler), nullptr});
}

void App::listen_shared(const std::string& event, std::function<void(const SharedJson&)> handler) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace(event, Listener{nullptr, std::move(handler)});
}

void App::call_listeners(const std::string& event, const Json& payload, SharedJson shared) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(listeners_mutex_);
        auto [first, last] = listeners_.equal_range(event);
        for (auto it = first; it != last; ++it) targets.push_back(it->second);
    }
    for (auto& listener : targets) {
        if (listener.plain) {
            listener.plain(payload);
            continue;
        }
        // A payload given by reference is copied once, for the first
        // listener that keeps it, and shared by the rest.
        if (!shared) shared = std::make_shared<const Json>(payload);
        listener.shared(shared);
    }
}

void App::emit(const std::string& event, const Json& payload) {
    call_listeners(event, payload, nullptr);
    deliver_to_pages(event, payload, nullptr);
}

void App::emit_shared(const std::string& event, const SharedJson& payload) {
    call_listeners(event, *payload, payload);
    deliver_to_pages(event, *payload, nullptr);
}

void App::emit_to(const std::string& target, const std::string& event, const Json& payload) {
    deliver_to_pages(event, payload, &target);
}

namespace {
// One page may keep this many listeners; more means a page that registers
// in a loop, and it is refused rather than let grow without end.
constexpr size_t max_page_listeners = 512;
}  // namespace

Result<std::uint64_t> App::listen_page(const std::string& window, const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(listeners_mutex_);
    size_t held = 0;
    for (const auto& [id, listener] : page_listeners_) held += listener.window == window;
    if (held >= max_page_listeners)
        return error("a page may keep at most " + std::to_string(max_page_listeners) + " event listeners");
    const std::uint64_t id = next_listener_id_++;
    page_listeners_.emplace(id, PageListener{window, event, handler});
    return id;
}

void App::unlisten_page(const std::string& window, const std::string& event, std::uint64_t id) {
    std::lock_guard lock(listeners_mutex_);
    auto it = page_listeners_.find(id);
    // A page can remove only its own window's listeners.
    if (it != page_listeners_.end() && it->second.window == window && it->second.event == event)
        page_listeners_.erase(it);
}

void App::forget_page_listeners(const std::string& window) {
    std::lock_guard lock(listeners_mutex_);
    for (auto it = page_listeners_.begin(); it != page_listeners_.end();)
        it = it->second.window == window ? page_listeners_.erase(it) : std::next(it);
}

void App::deliver_to_pages(const std::string& event, const Json& payload, const std::string* target) {
    struct Delivery {
        std::string window;
        std::string script;
    };
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [id, listener] : page_listeners_) {
            if (listener.event != event || (target && listener.window != *target)) continue;
            const Json message{{"event", event}, {"id", id}, {"payload", payload}};
            deliveries.push_back({listener.window, "window.__MVFW__&&window.__MVFW__.core.deliver(" +
                                                       std::to_string(listener.handler) + "," +
                                                       to_json_text(message) + ")"});
        }
    }
    if (deliveries.empty()) return;
    post([this, deliveries = std::move(deliveries)]() {
        // A window closed in the meantime is simply skipped.
        for (const auto& d : deliveries) (void)platform_.windows->evaluate_script(d.window, d.script);
    });
}

Result<WindowFacts> App::window_facts(const std::string& label) {
    return run_on_main([&]() -> Result<WindowFacts> {
        if (!platform_.windows->has_window(label)) return error("window " + label + " not found");
        return platform_.windows->facts(label);
    });
}

Result<std::vector<MonitorFacts>> App::monitors() {
    return run_on_main([&]() { return platform_.windows->monitors(); });
}

Result<Point> App::cursor_position() {
    return run_on_main([&]() { return platform_.windows->cursor_position(); });
}

Result<void> App::toggle_maximize(const std::string& label) {
    return run_on_main([&]() -> Result<void> {
        if (!platform_.windows->has_window(label)) return error("window " + label + " not found");
        return platform_.windows->toggle_maximize(label);
    });
}

Result<void> App::open_url(const std::string& url) { return platform_.desktop->open_url(url); }
std::vector<std::string> App::launch_urls() const { return deep_links(platform_.application->launch_urls()); }

std::vector<std::string> App::deep_links(std::vector<std::string> urls) const {
    // The program is also started with file arguments and other links; only
    // links of the configured schemes are deep links.
    std::vector<std::string> kept;
    for (auto& url : urls) {
        auto colon = url.find(':');
        if (colon == std::string::npos) continue;
        std::string scheme = url.substr(0, colon);
        for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(config_.deep_link_schemes.begin(), config_.deep_link_schemes.end(), scheme) !=
            config_.deep_link_schemes.end())
            kept.push_back(std::move(url));
    }
    return kept;
}
std::optional<std::string> App::default_https_handler_name() {
    return run_on_main([&]() { return platform_.desktop->default_https_handler_name(); });
}
std::optional<std::string> App::executable_path() const { return platform_.desktop->executable_path(); }
std::filesystem::path App::data_dir() const { return platform_.desktop->data_dir(); }
std::filesystem::path App::config_dir() const { return platform_.desktop->config_dir(); }
std::optional<std::vector<std::string>> App::preferred_languages() const {
    return platform_.desktop->preferred_languages();
}

Result<std::optional<std::string>> App::secret_lookup(const std::string& service, const std::string& account) {
    return platform_.keyring->lookup(service, account);
}
Result<void> App::secret_store(const std::string& service, const std::string& account, const std::string& value) {
    return platform_.keyring->store(service, account, value);
}
Result<void> App::secret_clear(const std::string& service, const std::string& account) {
    return platform_.keyring->clear(service, account);
}

void App::set_notification_identity(std::optional<std::string> desktop_entry) {
    NotificationIdentity identity{config_.product_name, std::move(desktop_entry), std::nullopt, {}, 0};
    // The installed program's icon in the icon theme carries the name of its
    // desktop entry. A program run from elsewhere has no icon there, and
    // sends the compiled-in one.
    if (identity.desktop_entry) {
        identity.icon_name = identity.desktop_entry;
    } else if (config_.default_icon_size > 0) {
        identity.icon_rgba = config_.default_icon_rgba;
        identity.icon_size = config_.default_icon_size;
    }
    platform_.notifications->set_identity(std::move(identity));
}
Result<NotificationResponse> App::post_notification_and_wait(const Notification& notification,
                                                             UniqueFunction<void()> posted) {
    return platform_.notifications->post_and_wait(notification, std::move(posted));
}
Result<void> App::post_notification(const Notification& notification,
                                     std::chrono::steady_clock::time_point deadline) {
    return platform_.notifications->post(notification, deadline);
}

std::optional<Result<std::string>> App::save_dialog(const std::string& proposed_name,
                                                    std::optional<std::string> parent) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        std::optional<Result<std::string>> choice;
    };
    auto wait = std::make_shared<Wait>();
    post([this, wait, proposed_name, parent = std::move(parent)]() {
        platform_.dialogs->save_dialog(proposed_name, parent, [wait](std::optional<Result<std::string>> choice) {
            std::lock_guard lock(wait->mutex);
            wait->choice = std::move(choice);
            wait->answered = true;
            wait->done.notify_one();
        });
    });
    std::unique_lock lock(wait->mutex);
    wait->done.wait(lock, [&] { return wait->answered; });
    return std::move(wait->choice);
}

Result<void> App::save_document(const std::filesystem::path& path, std::string_view text) {
    return platform_.documents->save(path, text);
}

std::optional<std::string> App::message_dialog(const MessageDialog& dialog) {
    // Wakes the asking thread exactly once: with the button pressed, or
    // with nothing when the completion is dropped uncalled. A dialog can go
    // away without any answer (the desktop or the window manager destroyed
    // it, or the main loop ended before it was shown); waiting on for it
    // would hold the asking thread for the rest of the run.
    auto [sender, receiver] = oneshot::channel<std::optional<std::string>>();
    post([this, sender = std::move(sender), dialog]() mutable {
        platform_.dialogs->message_dialog(dialog, [sender = std::move(sender)](std::optional<std::string> pressed) mutable {
            std::move(sender).send(std::move(pressed));
        });
    });
    auto pressed = receiver.wait();
    return pressed ? std::move(*pressed) : std::nullopt;
}

Result<void> App::swap_as_administrator(const std::filesystem::path& helper,
                                        const std::vector<std::string>& arguments) {
    return platform_.installer->swap_as_administrator(helper, arguments);
}

// ---- events from the platform (main thread) ----

bool App::on_close_requested(const std::string& label) {
    bool prevent = false;
    if (window_listener_) window_listener_(*this, WindowEvent{WindowEventKind::CloseRequested, label, &prevent});
    // A window that closes before the application exits keeps the state it
    // had at the end, whether or not the desktop reported its last change.
    if (!prevent) {
        if (auto g = platform_.windows->geometry(label)) on_geometry(label, *g);
    }
    return !prevent;
}

void App::on_destroyed(const std::string& label) {
    hooks_.erase(label);
    forget_page_listeners(label);
    if (window_listener_) window_listener_(*this, WindowEvent{WindowEventKind::Destroyed, label, nullptr});
    // The last window closing ends the application, through an exit request.
    if (!exiting_ && platform_.windows->window_labels().empty()) request_exit(std::nullopt);
}

void App::on_geometry(const std::string& label, const WindowGeometry& geometry) {
    if (std::find(config_.window_state_excluded.begin(), config_.window_state_excluded.end(), label) !=
        config_.window_state_excluded.end())
        return;
    window_states_[label] = geometry;
}

bool App::on_navigation(const std::string& label, const std::string& url) {
    auto it = hooks_.find(label);
    if (it == hooks_.end() || !it->second.navigation) return true;
    auto hook = it->second.navigation;  // the hook may build or close windows
    return hook(*this, url);
}

void App::on_page_load(const std::string& label, const std::string& url, LoadEvent event) {
    // A new document has none of the old one's handlers.
    if (event == LoadEvent::Started) forget_page_listeners(label);
    auto it = hooks_.find(label);
    if (it == hooks_.end() || !it->second.page_load) return;
    auto hook = it->second.page_load;
    hook(*this, WindowRef(this, label), url, event);
}

void App::on_ipc(IpcCall call) {
    // The name comes from the page's request address and ends up in refusal
    // texts; a name longer than any real one is cut before anything looks at
    // it. The cut name matches no command, as the whole one would not have.
    call.command = shown_command_name(call.command);
    const bool local =
        call.origin && is_local_origin(*call.origin, config_.asset_scheme, {config_.asset_scheme, config_.ipc_scheme});
    GateInput in;
    in.command = call.command;
    if (call.invoke_key) in.invoke_key = *call.invoke_key;
    in.expected_key = invoke_key_;
    in.origin = CallOrigin{local ? OriginKind::Local : OriginKind::Remote, call.origin ? *call.origin : "null"};
    // Each window holds one webview of the same label.
    in.window_label = call.window_label;
    in.webview_label = call.window_label;
    GateDecision decision = gate_decide(in, authority_, components_);

    auto reject = [&](const std::string& text) { call.answer(400, to_json_text(Json(text))); };
    switch (decision.verdict) {
    case GateVerdict::Drop:
        call.drop();
        return;
    case GateVerdict::Refuse:
        reject(decision.refusal);
        return;
    case GateVerdict::Component:
    case GateVerdict::Dispatch:
        break;
    }

    // The name is looked up before the body is read as arguments, so an
    // unknown command is not found whatever it was sent with. A component
    // command was already found by the gate.
    std::string name = call.command;
    if (decision.verdict == GateVerdict::Dispatch &&
        (!command_handler_ || (command_known_ && !command_known_(name)))) {
        reject("Command " + name + " not found");
        return;
    }
    auto parsed = parse_command_arguments(name, call.body);
    call.body = std::string();  // a large body is not kept for the call's whole life
    if (!parsed) {
        reject(parsed.error());
        return;
    }
    Json args = std::move(*parsed);
    auto sink = [answer = std::move(call.answer)](Outcome outcome, Json value) mutable {
        answer(outcome == Outcome::Resolved ? 200 : 400, to_json_text(value));
    };
    if (decision.verdict == GateVerdict::Component) {
        const ComponentHandler* handler = components_.handler(decision.component, decision.command);
        ComponentCall component_call{decision.command, std::move(args), call.window_label, call.window_label,
                                     std::move(decision.rules), Responder(std::move(sink))};
        // The gate found the command, so the handler exists.
        (*handler)(*this, component_call);
        return;
    }
    CommandRequest request{name, std::move(args), call.window_label, call.window_label, Responder(std::move(sink))};
    bool handled = command_handler_(request);
    if (!handled && !request.responder.answered())
        std::move(request.responder).reject("Command " + name + " not found");
}

bool App::accepts_invoke_key(const std::optional<std::string>& key) const {
    return key && constant_time_equal(*key, invoke_key_);
}

AssetAnswer App::on_asset(const std::string& url, const std::string& origin) {
    if (!config_.serve_asset) return AssetAnswer{500, {{"Access-Control-Allow-Origin", origin}}, "no asset bundle"};
    return config_.serve_asset(url, origin);
}

void App::on_end_requested() {
    // A signal or the end of the session is an exit request like the last
    // window closing, so the window state is written as on any orderly exit.
    request_exit(std::nullopt);
}

void App::on_reopen() {
    if (run_callback_) run_callback_(*this, RunEvent{RunEventKind::Reopen, {}, nullptr, {}});
}

namespace {
// A hand-over of at most this many links is prepared on the main thread at
// once; a larger one on a worker, so that sorting out its links and building
// its payload does not hold the main loop.
constexpr size_t links_prepared_inline = 1024;
}  // namespace

App::HandedLinks App::prepare_links(LinkBatch batch) const {
    // The payload keeps the hand-over's hold, so the room its links take is
    // given back only when the last listener that keeps it lets it go.
    struct HeldPayload {
        Json links = Json::array();
        LinkHold hold;
    };
    HandedLinks links{deep_links(std::move(batch.urls)), nullptr};
    auto held = std::make_shared<HeldPayload>();
    held->hold = std::move(batch.hold);
    held->links.get_ref<Json::array_t&>().reserve(links.urls.size());
    for (const auto& u : links.urls) held->links.push_back(u);
    links.payload = SharedJson(held, &held->links);
    return links;
}

void App::hand_on_links(HandedLinks links) {
    if (links.urls.empty()) return;
    const bool large = links.urls.size() > links_prepared_inline;
    emit_shared("deep-link://new-url", links.payload);
    RunEvent event{RunEventKind::OpenUrls, {}, nullptr, std::move(links.urls)};
    if (run_callback_) run_callback_(*this, event);
    // Letting go of a large hand-over costs in proportion to its size as
    // well; a worker does that. A listener may still share the payload.
    if (large) let_go_large(std::make_pair(std::move(event.urls), std::move(links.payload)));
}

LinkAdmission App::on_links_offered(const std::vector<std::string>& urls) {
    // Set before the loop runs, so it is read here without a lock.
    return link_admission_ ? link_admission_(urls) : LinkAdmission{};
}

void App::on_open_urls(std::vector<std::string> urls, LinkHold hold) {
    // Hand-overs reach the listeners in the order they came: a small one
    // that comes while a large one is being prepared waits behind it.
    LinkBatch batch{std::move(urls), std::move(hold)};
    if (!preparing_links_ && link_batches_.empty() && batch.urls.size() <= links_prepared_inline)
        return hand_on_links(prepare_links(std::move(batch)));
    link_batches_.push_back(std::move(batch));
    prepare_next_links();
}

void App::prepare_next_links() {
    if (preparing_links_ || link_batches_.empty()) return;
    preparing_links_ = true;
    LinkBatch batch = std::move(link_batches_.front());
    link_batches_.pop_front();
    spawn([this, batch = std::move(batch)]() mutable {
        auto prepared = std::make_shared<HandedLinks>(prepare_links(std::move(batch)));
        post([this, prepared] {
            preparing_links_ = false;
            hand_on_links(std::move(*prepared));
            prepare_next_links();
        });
    });
}

// ---- window state ----

void App::load_window_state() {
    // A file that cannot be read (no regular file, or too large) gives the
    // defaults at once, just as a missing one does, and is replaced at exit.
    auto text = read_file_bounded(platform_.desktop->data_dir() / config_.window_state_file, max_window_state_file);
    if (!text) return;
    // A damaged file gives no states and is replaced at exit; a temporary
    // file that a cut-off write left behind is never read.
    for (auto& [label, g] : window_states_from_text(*text)) window_states_[label] = g;
}

void App::save_window_state() {
    for (const auto& label : platform_.windows->window_labels()) {
        if (auto g = platform_.windows->geometry(label)) on_geometry(label, *g);
    }
    std::error_code ec;
    std::filesystem::create_directories(platform_.desktop->data_dir(), ec);
    // A failed write keeps the previous file; the exit goes ahead regardless.
    (void)write_file_durably(platform_.desktop->data_dir() / config_.window_state_file,
                             window_states_to_text(window_states_));
}

}  // namespace mv
