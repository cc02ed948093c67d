#include "mv/access.hpp"

namespace mv {

bool LabelPattern::matches(std::string_view label) const {
    // Iterative glob with one backtrack point: enough for "*" and literals.
    std::string_view p = pattern_;
    size_t pi = 0, li = 0, star = std::string_view::npos, mark = 0;
    while (li < label.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = li;
        } else if (pi < p.size() && p[pi] == label[li]) {
            ++pi;
            ++li;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            li = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

namespace {
bool any_match(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (p.matches(label)) return true;
    return false;
}
}  // namespace

std::optional<std::vector<AccessRule>> AccessAuthority::lookup(const std::string& key,
                                                               std::string_view window_label,
                                                               std::string_view webview_label,
                                                               bool local) const {
    // Remote rules would match by URL pattern; this shell has none, so a
    // remote rule never matches here.
    if (auto it = withheld.find(key); it != withheld.end()) {
        for (const auto& rule : it->second)
            if (rule.local == local && local) return std::nullopt;
    }
    auto it = granted.find(key);
    if (it == granted.end()) return std::nullopt;
    std::vector<AccessRule> selected;
    for (const auto& rule : it->second) {
        if (!(rule.local && local)) continue;
        if (any_match(rule.webview_patterns, webview_label) || any_match(rule.window_patterns, window_label))
            selected.push_back(rule);
    }
    if (selected.empty()) return std::nullopt;
    return selected;
}

bool is_local_origin(std::string_view origin, std::string_view asset_scheme,
                     const std::vector<std::string>& own_schemes) {
    auto sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    std::string_view scheme = origin.substr(0, sep);
    std::string_view rest = origin.substr(sep + 3);
    std::string_view host = rest.substr(0, rest.find(':'));
    if (scheme == asset_scheme && host == "localhost") return true;
    for (const auto& own : own_schemes)
        if (scheme == own) return true;
    return false;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

GateDecision gate_decide(const GateInput& in, const AccessAuthority& authority,
                         int (*component_knows)(std::string_view, std::string_view, const void*),
                         const void* component_context) {
    GateDecision d;
    if (!in.invoke_key || in.expected_key.empty() || !constant_time_equal(*in.invoke_key, in.expected_key)) {
        d.verdict = GateVerdict::Drop;
        return d;
    }
    constexpr std::string_view prefix = "plugin:";
    const bool is_plugin = in.command.substr(0, prefix.size()) == prefix;
    std::string full(in.command);

    if (!is_plugin && in.local && !authority.own_commands_listed) {
        d.verdict = GateVerdict::Dispatch;
        return d;
    }
    auto rules = authority.lookup(full, in.window_label, in.webview_label, in.local);
    if (!rules) {
        d.verdict = GateVerdict::Refuse;
        d.refusal = "Command " + full + " not allowed by ACL";
        return d;
    }
    if (!is_plugin) {
        // Only reachable when the shell's own commands are listed in the rules.
        d.verdict = GateVerdict::Dispatch;
        return d;
    }
    std::string_view rest = in.command.substr(prefix.size());
    auto bar = rest.find('|');
    std::string_view component = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
        command = rest.substr(bar + 1);
        command = command.substr(0, command.find('|'));
    }
    int known = component_knows ? component_knows(component, command, component_context) : 0;
    if (known == 0) {
        d.verdict = GateVerdict::Refuse;
        d.refusal = "plugin " + std::string(component) + " not found";
    } else if (known == 1) {
        d.verdict = GateVerdict::Refuse;
        d.refusal = "Command " + std::string(command) + " not found";
    } else {
        d.verdict = GateVerdict::Component;
        d.component = component;
        d.command = command;
        d.rules = std::move(*rules);
    }
    return d;
}

}  // namespace mv
