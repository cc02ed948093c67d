#pragma once

// The six scripts the framework gives every page of the asset origin: its
// core API object first, then the page side of its five components.

#include <string>
#include <string_view>
#include <vector>

namespace mv {

namespace embedded {
std::string_view core_script();
std::string_view deep_link_script();
std::string_view dialog_script();
std::string_view opener_script();
std::string_view updater_script();
std::string_view window_state_script();
}  // namespace embedded

inline std::vector<std::string> global_api_scripts() {
    return {std::string(embedded::core_script()),   std::string(embedded::deep_link_script()),
            std::string(embedded::dialog_script()), std::string(embedded::opener_script()),
            std::string(embedded::updater_script()), std::string(embedded::window_state_script())};
}

}  // namespace mv
