#pragma once

// The content type of an answer of the asset origin, from the requested path
// and the body's first bytes.

#include <string_view>

namespace mv::assets {

// The type a table of file signatures gives `body` (images, audio and video
// containers, archives, documents, executables, fonts, and HTML, XML and
// shell-script text), or an empty view when no signature matches.
[[nodiscard]] std::string_view content_type_by_signature(std::string_view body);

// The type of the text after the last "." of `path` (the whole path when it
// has no "."): "js" and "mjs" are "text/javascript", "css", "less", "sass"
// and "styl" "text/css", "csv" "text/csv", "html" "text/html", "ico"
// "image/vnd.microsoft.icon", "json" "application/json", "jsonld"
// "application/ld+json", "mp4" "video/mp4", "bin" "application/octet-stream",
// "rtf" "application/rtf", "svg" "image/svg+xml", "txt" "text/plain", and
// anything else "text/html".
[[nodiscard]] std::string_view content_type_by_extension(std::string_view path);

// A path ending in ".svg" is typed by its extension alone. Otherwise the
// body's signature decides, unless it names no type or "text/plain"; then
// the extension decides.
[[nodiscard]] std::string_view content_type(std::string_view path, std::string_view body);

}  // namespace mv::assets
