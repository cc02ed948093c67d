#pragma once

// A platform that passes every call on to another one and every event back
// to the framework. Tests and benchmarks derive from it to watch or time the
// real backend at one point (the command channel, say) without copying the
// whole port.

#include "mv/platform.hpp"

namespace mv {

class ForwardingPlatform : public Platform, protected PlatformEvents {
public:
    explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

    void set_events(PlatformEvents* events) override {
        outer_ = events;
        inner_.set_events(events ? this : nullptr);
    }
    void post(Task task) override { inner_.post(std::move(task)); }
    bool on_main_thread() const override { return inner_.on_main_thread(); }
    int run() override { return inner_.run(); }
    void quit(int code) override { inner_.quit(code); }
    Result<void> create_window(const WindowSpec& spec) override { return inner_.create_window(spec); }
    bool has_window(const std::string& label) const override { return inner_.has_window(label); }
    std::vector<std::string> window_labels() const override { return inner_.window_labels(); }
    Result<void> show(const std::string& label) override { return inner_.show(label); }
    Result<void> hide(const std::string& label) override { return inner_.hide(label); }
    Result<void> unminimize(const std::string& label) override { return inner_.unminimize(label); }
    Result<void> focus(const std::string& label) override { return inner_.focus(label); }
    Result<bool> is_visible(const std::string& label) const override { return inner_.is_visible(label); }
    Result<void> set_title(const std::string& label, const std::string& title) override {
        return inner_.set_title(label, title);
    }
    Result<std::string> title(const std::string& label) const override { return inner_.title(label); }
    Result<void> close(const std::string& label) override { return inner_.close(label); }
    Result<void> navigate(const std::string& label, const std::string& url) override {
        return inner_.navigate(label, url);
    }
    Result<void> evaluate_script(const std::string& label, const std::string& script) override {
        return inner_.evaluate_script(label, script);
    }
    Result<WindowGeometry> geometry(const std::string& label) const override { return inner_.geometry(label); }
    void show_application() override { inner_.show_application(); }
    void set_default_icon(const std::vector<unsigned char>& rgba, int width, int height) override {
        inner_.set_default_icon(rgba, width, height);
    }
    Result<void> open_url(const std::string& url) override { return inner_.open_url(url); }
    std::optional<std::string> default_https_handler_name() override { return inner_.default_https_handler_name(); }
    std::optional<std::string> executable_path() const override { return inner_.executable_path(); }
    std::filesystem::path data_dir() const override { return inner_.data_dir(); }
    std::filesystem::path config_dir() const override { return inner_.config_dir(); }
    void set_notification_identity(const std::string& identity) override { inner_.set_notification_identity(identity); }
    std::vector<std::string> launch_urls() const override { return inner_.launch_urls(); }
    void relaunch() override { inner_.relaunch(); }
    Result<std::optional<std::string>> secret_lookup(const std::string& service, const std::string& account) override {
        return inner_.secret_lookup(service, account);
    }
    Result<void> secret_store(const std::string& service, const std::string& account,
                              const std::string& value) override {
        return inner_.secret_store(service, account, value);
    }
    Result<void> secret_clear(const std::string& service, const std::string& account) override {
        return inner_.secret_clear(service, account);
    }
    void save_dialog(const std::string& proposed_name,
                     UniqueFunction<void(std::optional<Result<std::string>>)> done) override {
        inner_.save_dialog(proposed_name, std::move(done));
    }

protected:
    bool on_close_requested(const std::string& label) override { return outer_->on_close_requested(label); }
    void on_destroyed(const std::string& label) override { outer_->on_destroyed(label); }
    void on_geometry(const std::string& label, const WindowGeometry& g) override { outer_->on_geometry(label, g); }
    bool on_navigation(const std::string& label, const std::string& url) override {
        return outer_->on_navigation(label, url);
    }
    void on_page_load(const std::string& label, const std::string& url, LoadEvent event) override {
        outer_->on_page_load(label, url, event);
    }
    void on_ipc(IpcCall call) override { outer_->on_ipc(std::move(call)); }
    bool accepts_invoke_key(const std::optional<std::string>& key) const override {
        return outer_->accepts_invoke_key(key);
    }
    AssetAnswer on_asset(const std::string& url, const std::string& origin) override {
        return outer_->on_asset(url, origin);
    }
    void on_reopen() override { outer_->on_reopen(); }
    void on_open_urls(std::vector<std::string> urls) override { outer_->on_open_urls(std::move(urls)); }

    Platform& inner_;
    PlatformEvents* outer_ = nullptr;
};

}  // namespace mv
