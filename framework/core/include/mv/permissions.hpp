#pragma once

// The catalogue of permissions that the framework's components offer, as the
// build compiles it in: one manifest per component, each with its entries
// (what one permission allows or denies) and its default set.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/result.hpp"

namespace mv {

struct PermissionEntry {
    std::string entry_id;
    std::vector<std::string> allows;
    std::vector<std::string> denies;
    std::optional<std::vector<nlohmann::json>> scope_allow;
};

struct PermissionSet {
    std::string set_id;
    std::vector<std::string> members;   // entry or set ids, in order
};

struct PermissionManifest {
    PermissionSet default_set{"default", {}};
    std::map<std::string, PermissionEntry> entries;
    std::map<std::string, PermissionSet> sets;
};

// Component key ("core:window", "dialog") to its manifest; keys compare byte
// by byte.
using Catalogue = std::map<std::string, PermissionManifest>;

// Builds the catalogue from its JSON description: an array of components in
// build order, each with "component" (its key), "commands" (one "allow-" and
// one "deny-" entry each, the id being the command with "_" written as "-"),
// optional "extra_entries" ({"id", "allows", "denies", "scope_allow"}) and
// "default" (the members of its default set). Fails with a message on any
// malformed part, a duplicate component or entry, or a default-set member
// that names nothing.
Result<Catalogue> parse_catalogue(std::string_view json_text);

// The one grant the application makes, as its JSON description: "windows"
// and "webviews" (label patterns), "local" (whether the shell's own pages
// are meant; this framework resolves only local grants), "remote_urls"
// (must be empty) and "permissions" (set or entry ids such as
// "core:default").
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

// Fails with a message when a key is missing or of the wrong type, or the
// grant is not local-only.
Result<Grant> parse_grant(std::string_view json_text);

// The component name of a catalogue key: the key without a leading "core:".
std::string component_name(const std::string& catalogue_key);

}  // namespace mv
