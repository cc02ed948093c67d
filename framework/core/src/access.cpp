/*
 * Compiles window-label patterns, chooses the access rules that cover a command, and gates each
 * channel call. Withheld rules override granted ones, and GuardedAuthority answers lookups under a
 * lock, giving nothing while no authority is set. gate_decide checks in order: the invoke key,
 * then the rules lookup, then the exemption for local non-plugin commands, then whether any rule
 * matched, and finally whether the named plugin component and command exist.
 */
#include "mv/access.hpp"

namespace mv {

// ---- label patterns ----

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
    if (pattern.empty()) return error("an empty label pattern matches nothing anyone means");
    for (char c : pattern) {
        // Only '*' is special; other glob characters are refused instead of being matched
        // literally.
        if (c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\')
            return error("label pattern " + std::string(pattern) + " uses glob syntax beyond \"*\"");
    }
    LabelPattern compiled;
    compiled.text_ = pattern;
    size_t from = 0;
    // Splits at every star, so n stars give n+1 pieces, some possibly empty: "a*b*c" gives a, b,
    // c; "main-*" gives "main-" and ""; "*" gives "" and "".
    for (;;) {
        const size_t star = pattern.find('*', from);
        compiled.pieces_.emplace_back(pattern.substr(from, star - from));
        if (star == std::string_view::npos) break;
        from = star + 1;
    }
    return compiled;
}

bool LabelPattern::matches(std::string_view label) const {
    // One piece means no star, so the match is exact.
    if (pieces_.size() == 1) return label == pieces_.front();
    // Stars between the pieces: the first piece is a prefix, the last a
    // suffix, and the ones between occur in order in what lies between; the
    // leftmost occurrence of each is always the best choice.
    const std::string& head = pieces_.front();
    const std::string& tail = pieces_.back();
    // Head and tail may not overlap: "ab*ba" does not match "aba", since 3 < 4.
    if (label.size() < head.size() + tail.size()) return false;
    if (label.substr(0, head.size()) != head) return false;
    if (label.substr(label.size() - tail.size()) != tail) return false;
    std::string_view middle = label.substr(head.size(), label.size() - head.size() - tail.size());
    for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
        // Example "a*b*c" on "axbyc": the middle is "xby", b is found at 1, leaving "y"; with no
        // further middle pieces the match holds.
        const size_t at = middle.find(pieces_[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + pieces_[i].size());
    }
    return true;
}

// ---- rules ----

namespace {

bool any_match(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

}  // namespace

// A remote rule without a URL pattern never matches; the final false covers values outside the
// enum.
bool AccessRule::origin_matches(const CallOrigin& call) const {
    switch (origin) {
    case OriginKind::Local:
        return call.kind == OriginKind::Local;
    case OriginKind::Remote:
        return call.kind == OriginKind::Remote && url_pattern && url_pattern->matches(call.url);
    }
    return false;
}

std::optional<std::vector<AccessRule>> AccessAuthority::lookup(std::string_view key, std::string_view window_label,
                                                               std::string_view webview_label,
                                                               const CallOrigin& origin) const {
    // One withheld rule matching the origin refuses the key outright, whatever the window and
    // webview labels.
    if (auto it = withheld.find(key); it != withheld.end()) {
        for (const auto& rule : it->second)
            if (rule.origin_matches(origin)) return std::nullopt;
    }
    auto it = granted.find(key);
    if (it == granted.end()) return std::nullopt;
    std::vector<AccessRule> selected;
    // A granted rule is kept when its origin matches and either its webview or its window patterns
    // match; no match gives nullopt, never an empty list.
    for (const auto& rule : it->second) {
        if (!rule.origin_matches(origin)) continue;
        if (any_match(rule.webview_patterns, webview_label) || any_match(rule.window_patterns, window_label))
            selected.push_back(rule);
    }
    if (selected.empty()) return std::nullopt;
    return selected;
}

std::optional<std::vector<AccessRule>> GuardedAuthority::lookup(std::string_view key, std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const CallOrigin& origin) const {
    // The rules come back as copies, so the caller still uses them after the lock is released.
    std::lock_guard lock(mutex_);
    if (!authority_) return std::nullopt;
    return authority_->lookup(key, window_label, webview_label, origin);
}

bool GuardedAuthority::own_commands_listed() const {
    std::lock_guard lock(mutex_);
    return authority_ && authority_->own_commands_listed;
}

// ---- the gate ----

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
    // Unequal lengths still run the loop over the shorter length, so the time does not depend on
    // where the bytes differ.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

GateDecision gate_decide(const GateInput& in, const GuardedAuthority& authority, const ComponentLookup& components) {
    GateDecision d;
    // Whether the call is local arrives with it: the channel knows the
    // frame's origin, the gate only reads the verdict.
    if (!in.invoke_key || in.expected_key.empty() || !constant_time_equal(*in.invoke_key, in.expected_key)) {
        // A missing key, an empty expected key or a mismatch drops the call before any rule is
        // looked up.
        d.verdict = GateVerdict::Drop;
        return d;
    }
    // The lookup takes the lock and gives it back before anything runs.
    auto rules = authority.lookup(in.command, in.window_label, in.webview_label, in.origin);

    constexpr std::string_view prefix = "plugin:";
    const bool is_plugin = in.command.substr(0, prefix.size()) == prefix;
    // Local non-plugin commands go through without rules unless the authority lists the
    // application's own commands.
    if (!is_plugin && in.origin.kind == OriginKind::Local && !authority.own_commands_listed()) {
        d.verdict = GateVerdict::Dispatch;
        return d;
    }
    // From here on, a call needs at least one matching rule.
    if (!rules) {
        d.verdict = GateVerdict::Refuse;
        d.refusal = "Command " + std::string(in.command) + " not allowed by ACL";
        return d;
    }
    if (!is_plugin) {
        // Only reachable when the application's own commands are listed.
        d.verdict = GateVerdict::Dispatch;
        return d;
    }
    std::string_view rest = in.command.substr(prefix.size());
    // "plugin:fs|read|x" gives component "fs" and command "read"; with no '|' the command is
    // empty.
    const auto bar = rest.find('|');
    std::string_view component = rest.substr(0, bar);
    std::string_view command;
    if (bar != std::string_view::npos) {
        command = rest.substr(bar + 1);
        command = command.substr(0, command.find('|'));
    }
    switch (components.find(component, command)) {
    case ComponentMatch::NoComponent:
        d.verdict = GateVerdict::Refuse;
        d.refusal = "plugin " + std::string(component) + " not found";
        return d;
    case ComponentMatch::NoCommand:
        d.verdict = GateVerdict::Refuse;
        d.refusal = "Command " + std::string(command) + " not found";
        return d;
    case ComponentMatch::Known:
        break;
    }
    // Only a known component and command reach this point, and the decision carries the selected
    // rules with them.
    d.verdict = GateVerdict::Component;
    d.component = component;
    d.command = command;
    d.rules = std::move(*rules);
    return d;
}

}  // namespace mv
