/*
 * Implements an all-in-one fake platform: a task queue standing in for the main loop, a map of
 * labelled windows, a list of opened links, an in-memory secret store and a save dialog that
 * answers at once. Window calls look the label up and answer an error naming it when it is absent.
 * close() goes through user_close(), so the framework's events see the same request and
 * destruction as for a user click. post(), open_url and the secret calls each lock their own
 * mutex; the window map is used without a lock.
 */
#include "mv/fake_platform.hpp"

#include <chrono>

namespace mv::fake {

namespace {
// The one error every window call returns for a label with no window.
Unexpected<std::string> missing(const std::string& label) { return error("no window labelled " + label); }
}  // namespace

FakePlatform::FakePlatform() : main_(std::this_thread::get_id()) {}

void FakePlatform::post(Task task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    queue_wake_.notify_all();
}

int FakePlatform::drain() {
    int ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Each task runs outside the lock, so it may post more; the loop stops only on finding the
        // queue empty, so those run in the same call.
        task();
        ++ran;
    }
}

bool FakePlatform::drain_until(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        drain();
        if (done()) return true;
        // Past the deadline done() gets one last look, since a worker may have met it after the
        // previous check.
        if (std::chrono::steady_clock::now() > deadline) return done();
        // Workers finish without posting too, so look again every few milliseconds.
        std::unique_lock lock(queue_mutex_);
        queue_wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
    }
}

int FakePlatform::run() {
    while (!quit_code) {
        // When nothing ran, waits up to 20 ms or until a post, then checks quit_code again.
        if (drain() == 0) {
            std::unique_lock lock(queue_mutex_);
            queue_wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
        }
    }
    return *quit_code;
}

void FakePlatform::user_close(const std::string& label) {
    // An unknown label is ignored here; close() is the path that reports it as an error.
    if (!has_window(label)) return;
    // A false answer from on_close_requested keeps the window. An accepted request erases it first
    // and only then reports on_destroyed, so has_window already answers false inside that event.
    if (!events_->on_close_requested(label)) return;
    windows_.erase(label);
    events_->on_destroyed(label);
}

FakeWindow* FakePlatform::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

Result<void> FakePlatform::create_window(const WindowSpec& spec) {
    // The failure is spent by one call: the next create_window goes through normally.
    if (fail_next_window) {
        fail_next_window = false;
        return error("the window could not be created");
    }
    // Labels are unique: a second window under a live label is refused, not replaced.
    if (has_window(spec.label)) return error("a window labelled " + spec.label + " already exists");
    FakeWindow w;
    w.spec = spec;
    w.title = spec.title;
    w.url = spec.url;
    // A saved geometry from the spec wins; otherwise the window gets one built from the spec's
    // width and height.
    w.geometry = spec.restore.value_or(WindowGeometry{spec.width, spec.height, 0, 0, false, true, true, false});
    windows_.emplace(spec.label, std::move(w));
    return {};
}

std::vector<std::string> FakePlatform::window_labels() const {
    std::vector<std::string> out;
    // Labels come out in the map's sorted order, not in creation order.
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
}

Result<void> FakePlatform::show(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->visible = true;
    ++w->show_calls;
    return {};
}

Result<void> FakePlatform::hide(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->visible = false;
    // A hidden window also loses focus.
    w->focused = false;
    return {};
}

Result<void> FakePlatform::unminimize(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->minimized = false;
    return {};
}

Result<void> FakePlatform::focus(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    // Focus is exclusive: every other window is unfocused before this one takes it.
    for (auto& [l, other] : windows_) other.focused = false;
    w->focused = true;
    return {};
}

Result<bool> FakePlatform::is_visible(const std::string& label) const {
    // fail_visibility fails every query before the label is checked, known window or not.
    if (fail_visibility) return error("visibility unknown");
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    return it->second.visible;
}

Result<void> FakePlatform::set_title(const std::string& label, const std::string& title) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->title = title;
    return {};
}

Result<std::string> FakePlatform::title(const std::string& label) const {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    return it->second.title;
}

Result<void> FakePlatform::close(const std::string& label) {
    // Checked here because user_close ignores unknown labels; for a known label the call succeeds
    // even when the framework keeps the window.
    if (!has_window(label)) return missing(label);
    user_close(label);
    return {};
}

Result<void> FakePlatform::navigate(const std::string& label, const std::string& url) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->url = url;
    return {};
}

Result<void> FakePlatform::evaluate_script(const std::string& label, const std::string& script) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->evaluated.push_back(script);
    return {};
}

Result<WindowGeometry> FakePlatform::geometry(const std::string& label) const {
    auto it = windows_.find(label);
    if (it == windows_.end()) return missing(label);
    return it->second.geometry;
}

Result<void> FakePlatform::open_url(const std::string& url) {
    // The lock covers both the flag check and the push, so links from concurrent callers all land
    // in opened_urls.
    std::lock_guard lock(opened_mutex_);
    if (open_url_fails) return error("no handler");
    opened_urls.push_back(url);
    return {};
}

Result<std::optional<std::string>> FakePlatform::secret_lookup(const std::string& service,
                                                             const std::string& account) {
    std::lock_guard lock(secrets_mutex_);
    // Counted before keyring_fails is checked, so failing calls are counted too.
    ++keyring_calls;
    if (keyring_fails) return error("keyring error");
    auto it = secrets.find({service, account});
    // A missing entry is a success with no value, not an error.
    if (it == secrets.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> FakePlatform::secret_store(const std::string& service, const std::string& account,
                                        const std::string& value) {
    std::lock_guard lock(secrets_mutex_);
    ++keyring_calls;
    if (keyring_fails) return error("keyring error");
    secrets[{service, account}] = value;
    return {};
}

Result<void> FakePlatform::secret_clear(const std::string& service, const std::string& account) {
    std::lock_guard lock(secrets_mutex_);
    ++keyring_calls;
    if (keyring_fails) return error("keyring error");
    // Clearing an absent entry still succeeds.
    secrets.erase({service, account});
    return {};
}

void FakePlatform::save_dialog(const std::string& proposed_name,
                               UniqueFunction<void(std::optional<Result<std::string>>)> done) {
    proposed_names.push_back(proposed_name);
    // done is called before save_dialog returns, with dialog_answer as it stands, empty or not.
    done(dialog_answer);
}

}  // namespace mv::fake
