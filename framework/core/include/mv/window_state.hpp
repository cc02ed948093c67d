#pragma once

// The window-state file: per window label, the size, position and flags a
// window had when the application last wrote the file, and the rules that
// make a remembered state safe to apply again.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "mv/ports/windows.hpp"

namespace mv {

// A rectangle of the screen in the desktop's coordinates.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window-state file larger than this is not read. An entry takes about
// two hundred bytes, so the bound holds thousands of windows; a larger file
// did not come from the framework, and reading it whole would let anything
// that can write the folder make the start slow and the process large.
inline constexpr std::size_t max_window_state_file = 1 << 20;

// Reads the file's text. A text that is no JSON object gives no states; an
// entry that lacks a member, holds a number outside the int range or a size
// that is not positive is skipped, so a damaged entry never gives a window a
// cut-down or invented size. Nesting is not followed beyond what the format
// has, so a hostile file cannot exhaust the stack.
std::map<std::string, WindowGeometry> window_states_from_text(std::string_view text);

// The file's text for `states`, as window_states_from_text reads it back.
std::string window_states_to_text(const std::map<std::string, WindowGeometry>& states);

// Holds a remembered size and position to the work area of the monitor the
// window lands on: a window larger than that area is made as large as the
// area (but never smaller than its minimum size), and one that would stick
// out of the area is moved back into it. Flags are kept as they are.
WindowGeometry fit_to_monitor(const WindowGeometry& saved, const ScreenArea& monitor, int min_width,
                              int min_height);

// The size a window is remembered at: the size it shows, except in a
// direction in which the screen holds it, that is where its frame reaches
// across the work area of its monitor (give or take a few pixels that a
// window manager may round away) while the window was given more. There the
// size the window was given stays, so that a screen too small for it, or one
// seen at a larger scale, does not shrink the window for the next start.
Size size_to_remember(Size given, Size shown, Size frame, const ScreenArea& monitor);

}  // namespace mv
