#pragma once

// Access rules for the framework's own commands, and the gate's decision for
// one call. The rules are resolved once at start from the compiled-in
// catalogue and grant, and never change afterwards.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/permissions.hpp"
#include "mv/result.hpp"

namespace mv {

// A label pattern: "*" matches any run of characters, including none; every
// other character matches only itself; case-sensitive. Compiled once into
// its literal pieces, so matching does no parsing.
class LabelPattern {
public:
    // Fails for an empty pattern and for the glob characters "?", "[", "]",
    // "{", "}" and "\", which this syntax does not support: taking them
    // literally would grant something other than the author meant.
    static Result<LabelPattern> compile(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    LabelPattern() = default;
    std::string text_;
    // The literals around and between the stars; one piece means no star.
    std::vector<std::string> pieces_;
};

enum class OriginKind { Local, Remote };

// Where a call comes from: one of the shell's own pages, or another page
// with the URL of its frame.
struct CallOrigin {
    OriginKind kind = OriginKind::Remote;
    std::string_view url;
};

struct AccessRule {
    OriginKind origin = OriginKind::Local;
    // Remote rules only: the frames' URLs the rule applies to, matched as a
    // label pattern over the whole URL. No rule of this shell is remote.
    std::optional<LabelPattern> url_pattern;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    std::optional<int> scope;

    bool origin_matches(const CallOrigin& call) const;
};

using RuleMap = std::map<std::string, std::vector<AccessRule>, std::less<>>;

struct AccessAuthority {
    Catalogue catalogue;
    RuleMap granted;
    RuleMap withheld;
    std::map<int, std::vector<nlohmann::json>> rule_scopes;
    std::map<std::string, std::vector<nlohmann::json>> component_scopes;
    // Whether the catalogue lists the application's own commands (under the
    // reserved component key "__app-acl__"); when it does not, they need no
    // rule.
    bool own_commands_listed = false;

    // The rules that let this call through, in their order, or nothing: a
    // withheld rule of the call's origin kind wins over every grant; a
    // granted rule applies when its origin matches and one of its webview or
    // window patterns matches the caller.
    std::optional<std::vector<AccessRule>> lookup(std::string_view key, std::string_view window_label,
                                                  std::string_view webview_label, const CallOrigin& origin) const;
};

// Resolves the grant against the catalogue: each id ("core:default" is the
// set "default" of "core"; an id without ":" names something of the same
// manifest) expands, sets recursively, to entries whose allowed commands
// become keys "plugin:" + component name + "|" + command of `granted` (denied
// ones of `withheld`), each with one local rule carrying the grant's
// compiled window and webview patterns. Fails with a message for an id that
// names nothing, a set nested deeper than the catalogue can hold (a cycle),
// or a pattern that does not compile.
Result<AccessAuthority> resolve_access(Catalogue catalogue, const Grant& grant);

// parse_catalogue, parse_grant and resolve_access in one.
Result<AccessAuthority> build_access_authority(std::string_view catalogue_json, std::string_view grant_json);

// The authority as the framework keeps it for the gate: behind a lock of its
// own, taken only for one lookup.
class GuardedAuthority {
public:
    explicit GuardedAuthority(const AccessAuthority* authority) : authority_(authority) {}
    std::optional<std::vector<AccessRule>> lookup(std::string_view key, std::string_view window_label,
                                                  std::string_view webview_label, const CallOrigin& origin) const;
    bool own_commands_listed() const;

private:
    mutable std::mutex mutex_;
    const AccessAuthority* authority_;   // none: no rules at all
};

// Whether a caller's origin (as the engine reports it: "scheme://host[:port]"
// or "null") is one of the shell's own pages: the asset scheme on host
// "localhost", or any scheme the shell serves itself.
bool is_local_origin(std::string_view origin, std::string_view asset_scheme,
                     const std::vector<std::string>& own_schemes);

enum class GateVerdict {
    Drop,          // wrong or missing invoke key: no answer at all
    Dispatch,      // a command for the application's own dispatcher
    Component,     // a framework component's command
    Refuse,        // answered with the refusal text
};

struct GateDecision {
    GateVerdict verdict = GateVerdict::Drop;
    std::string refusal;            // with Refuse
    std::string component;          // with Component
    std::string command;            // with Component: the command inside it
    std::vector<AccessRule> rules;  // with Component: the rules that matched
};

struct GateInput {
    std::string_view command;
    std::optional<std::string_view> invoke_key;
    std::string_view expected_key;
    CallOrigin origin;
    std::string_view window_label;
    std::string_view webview_label;
};

enum class ComponentMatch { NoComponent, NoCommand, Known };

// What the gate asks of the framework's components.
class ComponentLookup {
public:
    virtual ComponentMatch find(std::string_view component, std::string_view command) const = 0;

protected:
    ~ComponentLookup() = default;
};

// Decides one call, in this order: the invoke key (a wrong one is dropped
// unanswered), the rule lookup, the application's own bare-named commands
// from its own pages, the refusal "Command <name> not allowed by ACL" for
// everything without a rule, then the component and its command ("plugin
// <component> not found", "Command <command> not found").
GateDecision gate_decide(const GateInput& input, const GuardedAuthority& authority,
                         const ComponentLookup& components);

// Compares two texts in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace mv
