#pragma once

// Helpers shared by the asset tests: the fixture's files as they lie on disk,
// SHA-256 sources computed independently of the generator, and the shell's
// ten-directive content policy.

#include <string>
#include <string_view>
#include <vector>

#include "mv/content_policy.hpp"

namespace mv_test {

// The bytes of a file below `folder`, by its path key ("/app/main.js").
std::string read_file(std::string_view folder, std::string_view key);
std::string fixture_file(std::string_view key);

// Every path key of the fixture folder, read from disk.
std::vector<std::string> fixture_keys();

// "'sha256-" + Base64 of SHA-256 + "'", computed here with libsodium.
std::string sha256_source(std::string_view bytes);

// The policy of the shell's configuration: ten directives, "style-src" never
// extended.
mv::ContentPolicy shell_policy();

// Splits a Content-Security-Policy value into its directives.
std::vector<std::string> split_directives(std::string_view header);

}  // namespace mv_test
