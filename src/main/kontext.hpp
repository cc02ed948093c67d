#pragma once

// The compiled-in record of the shell: configuration, content policy, the
// asset bundle, package facts, default icon, access rules and the global API
// scripts. Built once at start on a thread of its own, read-only afterwards.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/access.hpp"
#include "mv/app.hpp"
#include "mv/assets.hpp"
#include "mv/content_policy.hpp"
#include "mv/result.hpp"
#include "mv/semver.hpp"

namespace morvane {

struct Verpackung {
    std::vector<std::string> icons;
    int dmg_width = 660, dmg_height = 400;
    int app_x = 180, app_y = 170;
    int applications_x = 480, applications_y = 170;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    mv::ContentPolicy content_policy;   // with the directives never extended
    bool freeze_prototype = false;
    bool global_api = true;
    bool asset_protocol = false;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    std::string frontend_dist = "../webapp";
    nlohmann::ordered_json components;  // settings by component name
    Verpackung packaging;
};

struct PackageFacts {
    std::string name;
    mv::semver::Version version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

inline constexpr int icon_size = 32;
using Icon = std::array<std::uint8_t, icon_size * icon_size * 4>;

struct ShellContext {
    ShellConfig config;
    const mv::assets::AssetStore* assets = nullptr;
    Icon default_icon{};
    PackageFacts package;
    mv::AccessAuthority access;
    std::vector<std::string> global_api_scripts;
};

// The content policy's ten directives for this build's addresses.
mv::ContentPolicy content_policy();

// Builds the record from the compiled-in values around the given asset
// store; fails only when the version text is not a semantic version.
mv::Result<ShellContext> app_context(const mv::assets::AssetStore& assets, std::string_view version);

// Runs app_context on a new thread with an 8 MiB stack and waits for it.
// The error is the one-line message start-up writes before exiting with 101.
mv::Result<std::shared_ptr<const ShellContext>> build_context_on_thread();

// What the framework takes from the record.
mv::FrameworkConfig framework_config(const ShellContext& context);

}  // namespace morvane
