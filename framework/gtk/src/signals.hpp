#pragma once

// Connecting and disconnecting GObject signal handlers. Every backend keeps
// the ids of the handlers it connected and disconnects them when the object
// that answers them goes away, so no handler outlives its target.

#include <glib-object.h>

#include <vector>

namespace mv::gtk {

// When a handler runs relative to the signal's own default handler.
enum class Stage { BeforeDefault, AfterDefault };

template <class Handler>
gulong connect(gpointer instance, const char* signal, Handler* handler, gpointer data,
               Stage stage = Stage::BeforeDefault) {
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                                 stage == Stage::AfterDefault ? G_CONNECT_AFTER : GConnectFlags(0));
}

inline void disconnect_all(gpointer instance, std::vector<gulong>& ids) {
    for (gulong id : ids) {
        if (g_signal_handler_is_connected(instance, id)) g_signal_handler_disconnect(instance, id);
    }
    ids.clear();
}

}  // namespace mv::gtk
