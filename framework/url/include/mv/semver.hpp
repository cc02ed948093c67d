#pragma once

// Semantic versions (Semantic Versioning 2.0.0) with the shell's extras:
// leading "v" characters are removed before parsing, and build metadata
// breaks ties after precedence, so that versions have a total order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mv/result.hpp"

namespace mv::semver {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build-metadata identifiers, in order

    // "major.minor.patch", then "-" and the pre-release identifiers joined by
    // ".", then "+" and the build identifiers joined by "." (the normalised
    // text: a leading "v" of the parsed input is not part of it).
    std::string to_string() const;
};

// Parses a version after removing every leading "v". Fails, with a short
// reason, on anything the grammar does not allow: missing or empty parts,
// leading zeros in numeric parts or numeric pre-release identifiers, numbers
// beyond 64 bits, characters other than ASCII letters, digits and "-" in
// identifiers, and anything after the version.
Result<Version> parse(std::string_view text);

// Precedence: -1, 0 or 1 as a is lower than, equal to or higher than b.
// Build metadata is ignored, as the standard requires.
int compare_precedence(const Version& a, const Version& b);

// A total order: precedence first, then build metadata. Without build
// metadata ranks below with it; identifiers compare one by one like
// pre-release identifiers (numeric ones by value, then by their text when
// leading zeros differ); a shorter list that is a prefix of a longer one
// ranks lower. Returns 0 only for versions with identical parts.
int compare(const Version& a, const Version& b);

}  // namespace mv::semver
