#pragma once

// The dispatcher of the shell's 25 commands: exact name matching, argument
// extraction in table order, and exactly one answer for every accepted call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/app.hpp"

namespace morvane {

struct Wartend;

enum class Art { Text, OptionalerText, Ganzzahl, Beliebig };
enum class Klasse { Sofort, Aufgabe };

struct Parameter {
    std::string_view key;
    Art art;
};

// One accepted call with its arguments in table order (an absent optional
// text is null).
struct Aufruf {
    mv::App& app;
    Wartend& wartend;
    std::string fenster;
    std::vector<mv::Json> werte;
    mv::Responder responder;

    void antworten(mv::Json value) { std::move(responder).resolve(std::move(value)); }
    void scheitern(std::string text) { std::move(responder).reject(std::move(text)); }
    const std::string& text(size_t i) const { return werte[i].get_ref<const std::string&>(); }
    std::optional<std::string> optionaler_text(size_t i) const {
        if (werte[i].is_null()) return std::nullopt;
        return werte[i].get<std::string>();
    }
};

struct Befehl {
    std::string_view name;
    Klasse klasse;
    std::vector<Parameter> parameter;
    void (*koerper)(Aufruf&);
};

// The command table, in its fixed order.
const std::vector<Befehl>& befehlstabelle();

// The entry with exactly this name, or none.
const Befehl* befehl_finden(std::string_view name);

// Takes the page's arguments out in table order; the error is the framework's
// invalid-argument text naming the key and the command. The values are
// moved out of `args`.
mv::Result<std::vector<mv::Json>> argumente_nehmen(const Befehl& befehl, mv::Json args);

// Handles one command request; false (request untouched) for a name that is
// none of the shell's commands.
bool befehl_verteilen(mv::App& app, mv::CommandRequest& request);

}  // namespace morvane
