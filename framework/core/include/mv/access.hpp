#pragma once

// Access rules for the framework's own commands, and the gate's pure
// decision for one call.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

// A label pattern: "*" matches any run of characters, every other character
// only itself; case-sensitive.
class LabelPattern {
public:
    explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

private:
    std::string pattern_;
};

struct AccessRule {
    bool local = true;              // every rule of this shell is local
    std::string remote_pattern;     // URL pattern of a remote rule (unused here)
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    std::optional<int> scope;
};

struct AccessAuthority {
    std::map<std::string, std::vector<AccessRule>> granted;
    std::map<std::string, std::vector<AccessRule>> withheld;
    bool own_commands_listed = false;

    // The rules that let this call through, or nothing.
    std::optional<std::vector<AccessRule>> lookup(const std::string& key, std::string_view window_label,
                                                  std::string_view webview_label, bool local) const;
};

// Whether a caller's origin (as the engine reports it: "scheme://host[:port]"
// or "null") is one of the shell's own pages.
bool is_local_origin(std::string_view origin, std::string_view asset_scheme,
                     const std::vector<std::string>& own_schemes);

enum class GateVerdict {
    Drop,          // wrong or missing invoke key: no answer at all
    Dispatch,      // a shell command for the dispatcher
    Component,     // a framework component's command
    Refuse,        // answered with the refusal text
};

struct GateDecision {
    GateVerdict verdict = GateVerdict::Drop;
    std::string refusal;            // with Refuse
    std::string component;          // with Component
    std::string command;            // with Component: the command inside it
    std::vector<AccessRule> rules;  // with Component
};

struct GateInput {
    std::string_view command;
    std::optional<std::string_view> invoke_key;
    std::string_view expected_key;
    bool local = false;
    std::string_view window_label;
    std::string_view webview_label;
};

// Decides one call. `has_component` tells whether a component of that name
// exists and knows the command (component, command) -> 0 none, 1 no such
// command, 2 known.
GateDecision gate_decide(const GateInput& input, const AccessAuthority& authority,
                         int (*component_knows)(std::string_view, std::string_view, const void*),
                         const void* component_context);

// Compares two texts in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace mv
