#include "mv/window_state.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "mv/channel_limits.hpp"

namespace mv {

namespace {

using nlohmann::json;

// The deepest nesting the file's format has: the object of labels, one
// object per window. A deeper document is no window-state file.
constexpr int kMaxDepth = 2;

// An int member. A number outside the int range is refused, not cut: a saved
// width of 4294967296 must not come back as 0, nor 2147483648 as a negative.
bool read_int(const json& j, const char* key, int& out) {
    auto it = j.find(key);
    if (it == j.end()) return false;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT_MAX)) return false;
        out = static_cast<int>(value);
        return true;
    }
    if (!it->is_number_integer()) return false;
    const auto value = it->get<std::int64_t>();
    if (value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

bool read_flag(const json& j, const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

std::optional<WindowGeometry> geometry_from_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    WindowGeometry g;
    if (!read_int(j, "width", g.width) || !read_int(j, "height", g.height) || !read_int(j, "x", g.x) ||
        !read_int(j, "y", g.y) || !read_flag(j, "maximized", g.maximized) || !read_flag(j, "visible", g.visible) ||
        !read_flag(j, "decorated", g.decorated) || !read_flag(j, "fullscreen", g.fullscreen))
        return std::nullopt;
    if (g.width <= 0 || g.height <= 0) return std::nullopt;
    return g;
}

json geometry_to_json(const WindowGeometry& g) {
    return json{{"width", g.width},         {"height", g.height},       {"x", g.x},
                {"y", g.y},                 {"maximized", g.maximized}, {"visible", g.visible},
                {"decorated", g.decorated}, {"fullscreen", g.fullscreen}};
}

// Places `position` so that a span of `size` starting there lies within
// [start, start + extent) where it fits, and at `start` where it does not.
int keep_within(int position, int size, int start, int extent) {
    const long long last = static_cast<long long>(start) + extent - size;
    if (last < start) return start;
    return static_cast<int>(std::clamp<long long>(position, start, last));
}

}  // namespace

std::map<std::string, WindowGeometry> window_states_from_text(std::string_view text) {
    std::map<std::string, WindowGeometry> states;
    // The reader never recurses on a hostile file's structure.
    if (!json_depth_within(text, kMaxDepth)) return states;
    const json all = json::parse(text, nullptr, false);
    if (!all.is_object()) return states;
    for (const auto& [label, value] : all.items()) {
        if (auto g = geometry_from_json(value)) states[label] = *g;
    }
    return states;
}

std::string window_states_to_text(const std::map<std::string, WindowGeometry>& states) {
    json all = json::object();
    for (const auto& [label, g] : states) all[label] = geometry_to_json(g);
    // A label that is not UTF-8 is written with replacement characters
    // rather than losing the whole file.
    return all.dump(2, ' ', false, json::error_handler_t::replace);
}

WindowGeometry fit_to_monitor(const WindowGeometry& saved, const ScreenArea& monitor, int min_width,
                              int min_height) {
    WindowGeometry fitted = saved;
    if (monitor.width <= 0 || monitor.height <= 0) return fitted;
    fitted.width = std::max(std::min(saved.width, monitor.width), std::max(min_width, 1));
    fitted.height = std::max(std::min(saved.height, monitor.height), std::max(min_height, 1));
    fitted.x = keep_within(saved.x, fitted.width, monitor.x, monitor.width);
    fitted.y = keep_within(saved.y, fitted.height, monitor.y, monitor.height);
    return fitted;
}

}  // namespace mv
