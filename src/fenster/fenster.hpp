#pragma once

// Secondary windows and the closing rules of main and secondary windows.

#include <optional>
#include <string>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

// Opens, or brings forward, the secondary window "w-" + key. Answers false
// for an invalid path or key; the error "window" when it cannot be built.
mv::Result<bool> open_window(mv::App& app, const std::string& path, const std::string& key,
                             const std::optional<std::string>& title);

// The application-wide window-event listener.
void fenster_ereignis(mv::App& app, const mv::WindowEvent& event);

// Whether a secondary window other than `label` is open; with an empty
// label, whether any is.
bool nebenfenster_offen(mv::App& app, const std::string& label);

}  // namespace morvane
