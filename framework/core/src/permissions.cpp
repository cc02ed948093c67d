/*
 * Builds the access rules from two JSON texts: a catalogue of permission manifests, one per
 * component, and a grant for the application's own pages. Each manifest becomes entries and a
 * default set, and every default-set member must name something that exists. resolve_access then
 * expands each granted permission, through sets and references to other components, into allowed
 * and denied commands. Each of those commands gets a rule holding the grant's compiled window and
 * webview patterns.
 */
#include "mv/permissions.hpp"

#include <set>

#include "mv/access.hpp"

namespace mv {

namespace {

using Json = nlohmann::json;

// A missing key is an error only when required and otherwise an empty list; a value that is not a
// list, or any element that is not a string, fails with `where` in the message.
Result<std::vector<std::string>> texts(const Json& object, const char* key, const std::string& where,
                                       bool required) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return error(where + ": \"" + key + "\" is missing");
        return out;
    }
    if (!it->is_array()) return error(where + ": \"" + key + "\" is not a list");
    for (const auto& item : *it) {
        if (!item.is_string()) return error(where + ": \"" + key + "\" holds something other than text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "read_file" becomes "read-file"; every other character stays.
std::string entry_suffix(const std::string& command) {
    std::string out = command;
    for (auto& c : out)
        if (c == '_') c = '-';
    return out;
}

// The id is copied first because the entry is moved into the map; a second entry with the same id
// fails instead of replacing the first.
Result<void> add_entry(PermissionManifest& manifest, PermissionEntry entry, const std::string& where) {
    std::string id = entry.entry_id;
    if (!manifest.entries.emplace(id, std::move(entry)).second)
        return error(where + ": entry " + id + " is listed twice");
    return {};
}

// The generated allow/deny pairs go in before extra_entries, so an extra entry reusing an id such
// as "allow-read-file" is refused as listed twice.
Result<PermissionManifest> parse_manifest(const Json& item, const std::string& where) {
    PermissionManifest manifest;
    auto commands = texts(item, "commands", where, true);
    if (!commands) return unexpected(commands.error());
    // Every command has its "allow-" and its "deny-" entry; the id writes
    // the command's "_" as "-".
    for (const auto& command : *commands) {
        const std::string suffix = entry_suffix(command);
        PermissionEntry allow{"allow-" + suffix, {command}, {}, std::nullopt};
        PermissionEntry deny{"deny-" + suffix, {}, {command}, std::nullopt};
        if (auto added = add_entry(manifest, std::move(allow), where); !added) return unexpected(added.error());
        if (auto added = add_entry(manifest, std::move(deny), where); !added) return unexpected(added.error());
    }
    if (auto it = item.find("extra_entries"); it != item.end()) {
        if (!it->is_array()) return error(where + ": \"extra_entries\" is not a list");
        for (const auto& extra : *it) {
            if (!extra.is_object() || !extra.contains("id") || !extra["id"].is_string())
                return error(where + ": an extra entry has no id");
            PermissionEntry entry;
            entry.entry_id = extra["id"].get<std::string>();
            const std::string entry_where = where + " entry " + entry.entry_id;
            auto allows = texts(extra, "allows", entry_where, false);
            auto denies = texts(extra, "denies", entry_where, false);
            if (!allows) return unexpected(allows.error());
            if (!denies) return unexpected(denies.error());
            entry.allows = std::move(*allows);
            entry.denies = std::move(*denies);
            if (auto scope = extra.find("scope_allow"); scope != extra.end()) {
                if (!scope->is_array()) return error(entry_where + ": \"scope_allow\" is not a list");
                entry.scope_allow = std::vector<Json>(scope->begin(), scope->end());
            }
            if (auto added = add_entry(manifest, std::move(entry), where); !added) return unexpected(added.error());
        }
    }
    // "default" is required, but its members are checked only once the whole catalogue is read, in
    // parse_catalogue.
    auto members = texts(item, "default", where, true);
    if (!members) return unexpected(members.error());
    manifest.default_set.members = std::move(*members);
    return manifest;
}

// A grant id or set member, split into the catalogue key and the id inside
// that manifest.
struct Reference {
    std::string catalogue_key;
    std::string id;
};

// Splits at the last colon, so "core:fs:read" gives key "core:fs" and id "read"; text without a
// colon is looked up in `current`.
Reference split_reference(const std::string& text, const std::string& current) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return {current, text};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// Deeper nesting than this means a set that (indirectly) holds itself.
constexpr int max_set_depth = 16;

// Walks sets down to entries and collects their commands with the catalogue key they came from.
// The vectors keep the order in which commands were first reached, and the std::set fields drop
// repeats. It reads the catalogue by reference, so that catalogue must stay in place while expand
// runs.
struct Resolution {
    const Catalogue& catalogue;
    // (catalogue key, command) pairs, each once, in the order reached.
    std::vector<std::pair<std::string, std::string>> allowed;
    std::vector<std::pair<std::string, std::string>> denied;
    std::set<std::pair<std::string, std::string>> seen_allowed;
    std::set<std::pair<std::string, std::string>> seen_denied;

    // The grant's own permission is at depth 0 and each set member one deeper, so a reference
    // reached at depth 17 fails, and that also ends a set that holds itself. An id equal to the
    // default set's id wins over a same-named set in sets; an id that names no set must name an
    // entry.
    Result<void> expand(const Reference& ref, int depth) {
        if (depth > max_set_depth) return error("permission set " + ref.catalogue_key + ":" + ref.id + " nests too deeply");
        auto manifest_it = catalogue.find(ref.catalogue_key);
        if (manifest_it == catalogue.end()) return error("no component " + ref.catalogue_key + " in the catalogue");
        const PermissionManifest& manifest = manifest_it->second;
        const PermissionSet* set = nullptr;
        if (ref.id == manifest.default_set.set_id) set = &manifest.default_set;
        if (auto it = manifest.sets.find(ref.id); !set && it != manifest.sets.end()) set = &it->second;
        if (set) {
            for (const auto& member : set->members)
                if (auto done = expand(split_reference(member, ref.catalogue_key), depth + 1); !done) return done;
            return {};
        }
        auto entry = manifest.entries.find(ref.id);
        if (entry == manifest.entries.end())
            return error("component " + ref.catalogue_key + " has no permission " + ref.id);
        for (const auto& command : entry->second.allows) {
            std::pair<std::string, std::string> key{ref.catalogue_key, command};
            // A command that is both allowed and denied lands in both lists, and resolve_access
            // then gives it a rule in granted and in withheld.
            if (seen_allowed.insert(key).second) allowed.push_back(std::move(key));
        }
        for (const auto& command : entry->second.denies) {
            std::pair<std::string, std::string> key{ref.catalogue_key, command};
            if (seen_denied.insert(key).second) denied.push_back(std::move(key));
        }
        return {};
    }
};

// Stops at the first pattern that does not compile and passes on its error.
Result<std::vector<LabelPattern>> compile_all(const std::vector<std::string>& patterns) {
    std::vector<LabelPattern> out;
    for (const auto& text : patterns) {
        auto compiled = LabelPattern::compile(text);
        if (!compiled) return unexpected(compiled.error());
        out.push_back(std::move(*compiled));
    }
    return out;
}

// Key "core:fs" with command "read" gives "plugin:fs|read".
std::string command_key(const std::string& catalogue_key, const std::string& command) {
    return "plugin:" + component_name(catalogue_key) + "|" + command;
}

}  // namespace

// Only a leading "core:" is removed; "x:core:y" stays as it is.
std::string component_name(const std::string& catalogue_key) {
    constexpr std::string_view core = "core:";
    if (catalogue_key.compare(0, core.size(), core) == 0) return catalogue_key.substr(core.size());
    return catalogue_key;
}

Result<Catalogue> parse_catalogue(std::string_view json_text) {
    // With exceptions off, malformed JSON becomes a discarded value instead of a throw.
    Json all = Json::parse(json_text, nullptr, false);
    if (all.is_discarded() || !all.is_array()) return error("the permission catalogue is not a JSON list");
    Catalogue catalogue;
    for (const auto& item : all) {
        if (!item.is_object() || !item.contains("component") || !item["component"].is_string())
            return error("a manifest of the permission catalogue names no component");
        const std::string key = item["component"].get<std::string>();
        auto manifest = parse_manifest(item, "component " + key);
        if (!manifest) return unexpected(manifest.error());
        if (!catalogue.emplace(key, std::move(*manifest)).second)
            return error("component " + key + " is listed twice in the permission catalogue");
    }
    // A default-set member must name something, so a typing error in the
    // catalogue fails the build of the rules instead of granting less.
    for (const auto& [key, manifest] : catalogue) {
        for (const auto& member : manifest.default_set.members) {
            const Reference ref = split_reference(member, key);
            auto target = catalogue.find(ref.catalogue_key);
            // Only one level is checked: a member naming a set passes here, and that set's own
            // members are looked up only when a grant expands it.
            if (target == catalogue.end() ||
                (ref.id != target->second.default_set.set_id && !target->second.entries.count(ref.id) &&
                 !target->second.sets.count(ref.id)))
                return error("the default set of " + key + " names " + member + ", which does not exist");
        }
    }
    return catalogue;
}

Result<Grant> parse_grant(std::string_view json_text) {
    Json grant = Json::parse(json_text, nullptr, false);
    if (grant.is_discarded() || !grant.is_object()) return error("the grant is not a JSON object");
    auto local = grant.find("local");
    // The grant must hold "local": true; missing, false and non-boolean values all fail.
    if (local == grant.end() || !local->is_boolean() || !local->get<bool>())
        return error("the grant is not for the application's own pages");
    auto remote = texts(grant, "remote_urls", "the grant", false);
    if (!remote) return unexpected(remote.error());
    // remote_urls may be missing or empty, and any entry in it fails.
    if (!remote->empty()) return error("the grant names remote pages, which this framework does not resolve");
    Grant out;
    // windows and permissions are required; webviews may be missing and then stays empty.
    auto windows = texts(grant, "windows", "the grant", true);
    auto webviews = texts(grant, "webviews", "the grant", false);
    auto permissions = texts(grant, "permissions", "the grant", true);
    if (!windows) return unexpected(windows.error());
    if (!webviews) return unexpected(webviews.error());
    if (!permissions) return unexpected(permissions.error());
    out.windows = std::move(*windows);
    out.webviews = std::move(*webviews);
    out.permissions = std::move(*permissions);
    return out;
}

Result<AccessAuthority> resolve_access(Catalogue catalogue, const Grant& grant) {
    auto windows = compile_all(grant.windows);
    if (!windows) return unexpected(windows.error());
    auto webviews = compile_all(grant.webviews);
    if (!webviews) return unexpected(webviews.error());

    Resolution resolution{catalogue, {}, {}, {}, {}};
    for (const auto& id : grant.permissions) {
        // A granted id must name its component, as in "core:fs:allow-read"; without a colon
        // split_reference would give an empty catalogue key. The first expansion that fails ends
        // the whole resolution.
        if (id.find(':') == std::string::npos) return error("grant permission " + id + " names no component");
        if (auto done = resolution.expand(split_reference(id, ""), 0); !done) return unexpected(done.error());
    }

    // One rule serves every command, with the local origin and the grant's window and webview
    // patterns.
    AccessRule rule;
    rule.origin = OriginKind::Local;
    rule.window_patterns = std::move(*windows);
    rule.webview_patterns = std::move(*webviews);

    AccessAuthority authority;
    // "core:fs" and "fs" both turn into the key "plugin:fs|read" for command "read", so one
    // command key can take the rule once for each such pair.
    for (const auto& [key, command] : resolution.allowed) authority.granted[command_key(key, command)].push_back(rule);
    for (const auto& [key, command] : resolution.denied) authority.withheld[command_key(key, command)].push_back(rule);
    // The catalogue is moved only after every expansion is done, because the Resolution read it by
    // reference.
    authority.catalogue = std::move(catalogue);
    authority.own_commands_listed = authority.catalogue.count("__app-acl__") != 0;
    return authority;
}

// The grant is parsed only once the catalogue has parsed; the first failure is returned as it is.
Result<AccessAuthority> build_access_authority(std::string_view catalogue_json, std::string_view grant_json) {
    auto catalogue = parse_catalogue(catalogue_json);
    if (!catalogue) return unexpected(catalogue.error());
    auto grant = parse_grant(grant_json);
    if (!grant) return unexpected(grant.error());
    return resolve_access(std::move(*catalogue), *grant);
}

}  // namespace mv
