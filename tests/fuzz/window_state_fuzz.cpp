// libFuzzer target for the window-state file, which anything with access to
// the user's files can change. Besides the sanitizers' checks it asserts:
// - every state read has a positive size;
// - writing the states and reading them back gives the same states;
// - a state held to a monitor lies on that monitor whenever it fits, and
//   never falls below the window's minimum size.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "mv/window_state.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

auto fields(const mv::WindowGeometry& g) {
    return std::make_tuple(g.width, g.height, g.x, g.y, g.maximized, g.visible, g.decorated, g.fullscreen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto states = mv::window_states_from_text(text);
    const auto again = mv::window_states_from_text(mv::window_states_to_text(states));
    require(again.size() == states.size());

    const mv::ScreenArea monitors[] = {{0, 0, 1920, 1050}, {-1280, -300, 1280, 1024}, {0, 0, 320, 240}};
    for (const auto& [label, g] : states) {
        require(g.width > 0 && g.height > 0);
        // The reader takes only UTF-8 labels, so every one comes back as it
        // was.
        auto it = again.find(label);
        require(it != again.end() && fields(it->second) == fields(g));
        for (const auto& m : monitors) {
            const auto fitted = mv::fit_to_monitor(g, m, 380, 560);
            require(fitted.width >= 380 && fitted.height >= 560);
            require(fitted.width <= std::max(m.width, 380) && fitted.height <= std::max(m.height, 560));
            if (fitted.width <= m.width) require(fitted.x >= m.x && fitted.x - m.x <= m.width - fitted.width);
            if (fitted.height <= m.height) require(fitted.y >= m.y && fitted.y - m.y <= m.height - fitted.height);
        }
    }
    return 0;
}
