#pragma once

// The settings file `einstellungen.json` in the configuration folder: one
// JSON object whose only member the shell writes is "language". Reading never
// fails; storing one key goes through a temporary file and one rename under
// a process-wide lock, so a reader sees the old or the new file in full and
// two concurrent writers cannot lose each other's keys.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mv/app.hpp"
#include "mv/result.hpp"

namespace morvane {

inline constexpr const char* einstellungen_datei = "einstellungen.json";
inline constexpr const char* kein_konfigurationsordner = "kein Konfigurationsordner";

// A settings file larger than this is not read. The shell writes a few dozen
// bytes; a file this large did not come from it, and reading it whole would
// let anything that can write the folder make the shell hold it in memory.
inline constexpr std::size_t einstellungen_grenze = 1 << 20;
// Deeper nesting than this counts as unreadable, so that writing the object
// back (which walks it recursively) stays within a bounded stack.
inline constexpr int einstellungen_tiefe = 64;

// Serialises every load-change-write of the settings file.
std::mutex& schreibsperre();

// The settings file in the configuration folder; none when the platform
// knows no configuration folder.
std::optional<std::filesystem::path> einstellungen_pfad(mv::App& app);

// The stored object, or an empty one when the file is missing, unreadable,
// too large, not UTF-8, not JSON or not an object. Never fails.
mv::Json laden(mv::App& app);
mv::Json laden_aus(const std::optional<std::filesystem::path>& pfad);

// The value stored under "language", of whatever JSON type; read afresh.
std::optional<mv::Json> gespeicherte_sprache(mv::App& app);
std::optional<mv::Json> gespeicherte_sprache_aus(const std::optional<std::filesystem::path>& pfad);

// Stores `value` under `key`, keeping every other member. Fails with
// "kein Konfigurationsordner" without a configuration folder, else with the
// file system's error; a failed write leaves the previous file as it was.
mv::Result<void> setzen(mv::App& app, const std::string& key, const mv::Json& value);
mv::Result<void> setzen_in(const std::optional<std::filesystem::path>& pfad, const std::string& key,
                           const mv::Json& value);

// The stored form: two-blank indentation, members in ascending byte order
// of their names, no line break at the end.
std::string gespeicherte_form(const mv::Json& object);

// The shell settings offered on this system: launch at login ("autostart")
// is always available through the desktop's autostart folder.
std::vector<std::string> unterstuetzte_einstellungen();

// The command get_shell_setting: the setting's JSON value; fails with
// "unbekannte Einstellung: KEY" for a key that is not offered.
mv::Result<mv::Json> get_shell_setting(mv::App& app, const std::string& key);

// The command set_shell_setting: {"ok":true}, or {"ok":false,"reason":...}
// with "approval" or "error"; fails for a key that is not offered or a
// value of the wrong type ("ungültiger Wert für KEY: VALUE").
mv::Result<mv::Json> set_shell_setting(mv::App& app, const std::string& key, const mv::Json& value);

// The close question is never asked on this system: the failure text of
// close_request_answer for an answer ("unavailable" for the three known
// answers, "ungültige Antwort: ANSWER" otherwise).
std::string close_request_answer(const std::string& answer);

}  // namespace morvane
