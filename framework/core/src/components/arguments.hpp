#pragma once

// Taking a component command's arguments out of its JSON object, with the
// framework's invalid-argument texts.

#include <optional>
#include <string>

#include "mv/component.hpp"
#include "mv/result.hpp"

namespace mv::component_args {

inline std::string invalid(const ComponentCall& call, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + call.command + "`: " + reason;
}

inline std::string missing(const ComponentCall& call, const std::string& key) {
    return invalid(call, key, "command " + call.command + " missing required key " + key);
}

// The JSON reader's name for a value's kind, as the framework's
// invalid-argument texts give it.
inline const char* kind_of(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_number_float()) return "floating point number";
    if (v.is_number()) return "integer";
    if (v.is_string()) return "string";
    if (v.is_array()) return "sequence";
    return "map";
}

inline std::string wrong_type(const ComponentCall& call, const std::string& key, const Json& value,
                              const std::string& expected) {
    return invalid(call, key, std::string("invalid type: ") + kind_of(value) + ", expected " + expected);
}

// A required text argument.
inline Result<std::string> text(const ComponentCall& call, const std::string& key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return error(missing(call, key));
    if (!it->is_string()) return error(wrong_type(call, key, *it, "a string"));
    return it->get<std::string>();
}

// An optional text argument: absent or null is none.
inline Result<std::optional<std::string>> optional_text(const ComponentCall& call, const std::string& key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return error(wrong_type(call, key, *it, "a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace mv::component_args
