#pragma once

// The framework core's components that carry out their commands.

#include "mv/component.hpp"

namespace mv::core {

Component app_component();
Component event_component();
Component path_component();
Component webview_component();
Component window_component();

}  // namespace mv::core
