/*
 * Builds the shell's start-up context and the framework configuration taken from it.
 * build_context_on_thread runs app_context on a thread with an 8 MiB stack and waits for it.
 * app_context fills in product facts, content policy, components, access rules, icon and global
 * scripts; it fails on a non-semantic version or on access rules that do not build.
 * framework_config keeps pointers into the context, so the context must outlive it.
 */
#include "main/kontext.hpp"

#include <pthread.h>

#include <algorithm>
#include <iterator>

#include "mv/build_settings.hpp"
#include "mv/global_api.hpp"
#include "mv/url.hpp"

// icon_size by icon_size pixels of four bytes each; default_icon copies all of them into the Icon.
extern const unsigned char mv_window_icon_rgba[morvane::icon_size * morvane::icon_size * 4];

namespace morvane {

namespace bs = mv::build_settings;

std::string_view access_catalogue();
std::string_view access_grant();

namespace {

constexpr size_t kontext_stack = 8 * 1024 * 1024;

// The scheme of the framework's command channel: pages call the shell by
// fetch to "ipc://localhost/<command>", so the content policy must let them
// connect there.
constexpr std::string_view channel_scheme = "ipc";

// "scheme://host" of a configured address, without port or trailing slash.
std::string origin_of(std::string_view address) {
    auto parsed = mv::url::parse(address);
    if (!parsed || !parsed->host()) return std::string(address);
    return std::string(parsed->scheme()) + "://" + std::string(*parsed->host());
}

// The small application icon, made from the application's drawing at build
// time and compiled in as raw pixels, so that no image file is read at start.
Icon default_icon() {
    Icon icon{};
    std::copy(std::begin(mv_window_icon_rgba), std::end(mv_window_icon_rgba), icon.begin());
    return icon;
}

}  // namespace

mv::ContentPolicy content_policy() {
    const std::string app = origin_of(bs::web_app_base_url);
    const std::string website = origin_of(bs::website_url);
    const std::string captcha = "https://" + std::string(bs::captcha_host);
    mv::ContentPolicy policy;
    policy.directives["base-uri"] = "'self'";
    // The pages reach the shell by fetch on the command channel's own
    // scheme; its origin is named beside the scheme.
    policy.directives["connect-src"] = "'self' " + std::string(channel_scheme) + ": " + std::string(channel_scheme) +
                                       "://localhost " + app;
    policy.directives["default-src"] = "'self'";
    policy.directives["font-src"] = "'self' data:";
    policy.directives["form-action"] = "'none'";
    // Frames may load only the web-app origin and the captcha host, the same two hosts that
    // navigation_pruefen lets through besides the shell's own origins.
    policy.directives["frame-src"] = app + " " + captcha;
    policy.directives["img-src"] = "'self' data: blob: " + app + " " + website;
    policy.directives["object-src"] = "'none'";
    policy.directives["script-src"] = "'self'";
    policy.directives["style-src"] = "'self' 'unsafe-inline'";
    policy.never_extended = {"style-src"};
    return policy;
}

mv::Result<ShellContext> app_context(const mv::assets::AssetStore& assets, std::string_view version) {
    ShellContext ctx;
    ShellConfig& c = ctx.config;
    c.product_name = bs::product_name;
    c.version = version;
    c.identifier = bs::identifier;
    c.content_policy = content_policy();
    c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.png"};
    // The "morvane" scheme put here is what framework_config later reads back into
    // deep_link_schemes.
    c.components["deep-link"] = {{"desktop", {{"schemes", {"morvane"}}}}};
    c.components["updater"] = {{"pubkey", std::string(bs::updater_pubkey)}};
    ctx.assets = &assets;

    // A version that does not parse as semantic ends the build here, before the access rules are
    // built.
    auto parsed = mv::semver::parse(version);
    if (!parsed) return mv::error("the generated context failed during creation: version " + std::string(version) +
                                  " is not a semantic version");
    ctx.package = PackageFacts{std::string(bs::product_name), *parsed, {}, "Morvane für Mac und Windows",
                               "morvane-desktop"};
    auto access = mv::build_access_authority(access_catalogue(), access_grant());
    if (!access) return mv::error("the generated context failed during creation: access rules: " + access.error());
    ctx.access = std::move(*access);
    ctx.default_icon = default_icon();
    ctx.global_api_scripts = mv::global_api_scripts();
    return ctx;
}

mv::Result<std::shared_ptr<const ShellContext>> build_context_on_thread() {
    struct Job {
        std::optional<mv::Result<ShellContext>> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The context is built on a thread with this stack size instead of on the caller's stack; job
    // lives on the caller's stack, which works only because pthread_join waits before job is read.
    pthread_attr_setstacksize(&attr, kontext_stack);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result.emplace(app_context(mv::assets::embedded_store(), bs::version));
        return nullptr;
    };
    const int started = pthread_create(&thread, &attr, body, &job);
    // The attributes are destroyed whether or not the thread started; they are not needed once
    // pthread_create returns.
    pthread_attr_destroy(&attr);
    if (started != 0) return mv::error("the context thread could not be started");
    pthread_join(thread, nullptr);
    // An empty job.result gives the error "no context"; a failed build passes app_context's
    // message through.
    if (!job.result || !*job.result) return mv::error(job.result ? job.result->error() : "no context");
    return std::make_shared<const ShellContext>(std::move(**job.result));
}

mv::FrameworkConfig framework_config(const ShellContext& ctx) {
    mv::FrameworkConfig f;
    f.identifier = ctx.config.identifier;
    f.product_name = ctx.config.product_name;
    f.version = ctx.config.version;
    f.global_api_scripts = ctx.global_api_scripts;
    f.asset_scheme = mv::assets::asset_scheme;
    f.ipc_scheme = channel_scheme;
    const mv::assets::AssetStore* store = ctx.assets;
    const mv::ContentPolicy* policy = &ctx.config.content_policy;
    // The closure holds raw pointers to the context's asset store and content policy, so every
    // asset request needs the context still alive.
    f.serve_asset = [store, policy](const std::string& url, const std::string& origin) {
        auto r = mv::assets::serve(*store, *policy, url, origin);
        return mv::AssetAnswer{r.status, std::move(r.headers), std::move(r.body)};
    };
    f.authority = &ctx.access;
    f.window_state_excluded = {"zahlung"};
    f.default_icon_rgba.assign(ctx.default_icon.begin(), ctx.default_icon.end());
    f.default_icon_size = icon_size;
    // Reads the scheme list set in app_context; each entry must be a string for get<std::string>.
    for (const auto& scheme : ctx.config.components["deep-link"]["desktop"]["schemes"])
        f.deep_link_schemes.push_back(scheme.get<std::string>());
    return f;
}

}  // namespace morvane
