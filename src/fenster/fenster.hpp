#pragma once

// Secondary windows and the closing rules of main and secondary windows.

#include <cstddef>
#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

// The most secondary windows open at once. Each window holds a web process
// and its connections to the display server; a page that opened hundreds
// would exhaust the server's client slots and take every window down. A
// user reading several games side by side stays far below this.
inline constexpr size_t nebenfenster_grenze = 32;

// Opens, or brings forward, the secondary window "w-" + key. Answers false
// for an invalid path or key; the error "window" when it cannot be built,
// and when a new window would pass the bound above.
mv::Result<bool> open_window(mv::App& app, const std::string& path, const std::string& key,
                             const std::optional<std::string>& title);

// The application-wide window-event listener.
void fenster_ereignis(mv::App& app, const mv::WindowEvent& event);

// How many secondary windows are open.
size_t nebenfenster_zahl(mv::App& app);

// Whether a secondary window other than `label` is open; with an empty
// label, whether any is.
bool nebenfenster_offen(mv::App& app, const std::string& label);

}  // namespace morvane
