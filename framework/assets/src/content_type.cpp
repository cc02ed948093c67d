/*
 * Chooses the Content-Type of an answered file. content_type_by_signature compares the body's
 * leading bytes with known file signatures in a fixed order and returns an empty view when none
 * matches. content_type_by_extension maps the text after the path's last dot, and content_type
 * combines the two. A path ending in ".svg" is typed by its extension alone; otherwise a
 * recognised signature wins, and the extension decides only when the signature gives nothing or
 * "text/plain". Every helper in the anonymous namespace tests one family of formats and checks
 * lengths before reading, so any body, the empty one included, gets an answer.
 */
#include "mv/assets/content_type.hpp"

#include <array>
#include <cstddef>

namespace mv::assets {
namespace {

// True when `magic` occurs at offset `at`. The size test comes first, so substr never runs past
// the end, and a body that is too short simply fails to match.
bool starts_with_at(std::string_view body, std::size_t at, std::string_view magic) {
    return body.size() >= at + magic.size() && body.substr(at, magic.size()) == magic;
}

bool starts_with(std::string_view body, std::string_view magic) { return starts_with_at(body, 0, magic); }

// Maps only a to z and leaves every other byte, non-ASCII ones included, as it is; is_html uses it
// to compare tags without regard to case.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The whitespace is_html skips before a page's first tag; the vertical tab is not among it.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An ISO base media file ("....ftyp" and a brand): MP4 and its relatives.
std::string_view iso_media_type(std::string_view body) {
    // Bytes 4 to 7 must be "ftyp", and bytes 8 to 11 hold the brand; the length test makes sure
    // all four brand bytes exist. An unknown brand gives an empty view, so the caller goes on to
    // the later checks.
    if (!starts_with_at(body, 4, "ftyp") || body.size() < 12) return {};
    const std::string_view brand = body.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "image/heif";
    if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
    if (brand == "qt  ") return "video/quicktime";
    if (brand == "M4V " || brand == "M4VH" || brand == "M4VP") return "video/x-m4v";
    if (brand == "3gp4" || brand == "3gp5" || brand == "3gp6" || brand == "3ge6" || brand == "3gg6")
        return "video/3gpp";
    if (brand == "isom" || brand == "iso2" || brand == "iso4" || brand == "iso5" || brand == "iso6" ||
        brand == "mp41" || brand == "mp42" || brand == "avc1" || brand == "dash" || brand == "MSNV" ||
        brand == "NDAS" || brand == "F4V " || brand == "mmp4")
        return "video/mp4";
    return {};
}

std::string_view riff_type(std::string_view body) {
    // The form type sits at bytes 8 to 11, after the "RIFF" tag and four further bytes.
    if (!starts_with(body, "RIFF") || body.size() < 12) return {};
    const std::string_view form = body.substr(8, 4);
    if (form == "WEBP") return "image/webp";
    if (form == "WAVE") return "audio/x-wav";
    if (form == "AVI ") return "video/x-msvideo";
    return {};
}

std::string_view mpeg_audio_type(std::string_view body) {
    if (starts_with(body, "ID3")) return "audio/mpeg";
    // Without an ID3 tag, a first byte of 0xFF followed by one of the listed second bytes is taken
    // as a bare frame header: three of those bytes mean MPEG audio and two mean AAC.
    if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF) {
        const auto b1 = static_cast<unsigned char>(body[1]);
        if (b1 == 0xFB || b1 == 0xF3 || b1 == 0xF2) return "audio/mpeg";
        if (b1 == 0xF1 || b1 == 0xF9) return "audio/aac";
    }
    return {};
}

// A Windows executable: "MZ" and, where the DOS header says, "PE\0\0".
bool is_portable_executable(std::string_view body) {
    // At least 0x40 bytes are needed so that the four offset bytes at 0x3C to 0x3F can be read.
    if (!starts_with(body, "MZ") || body.size() < 0x40) return false;
    std::size_t at = 0;
    // Builds the offset little-endian by walking from the highest byte down: bytes 80 00 00 00 at
    // 0x3C give at = 0x80. An offset at or past the end makes starts_with_at return false.
    for (int i = 3; i >= 0; --i) at = at * 256 + static_cast<unsigned char>(body[0x3C + i]);
    return starts_with_at(body, at, std::string_view("PE\0\0", 4));
}

// A Windows bitmap: "BM" and the four reserved header bytes zero, so that a
// text that merely begins with "BM" is not taken for one.
bool is_bitmap(std::string_view body) {
    return starts_with(body, "BM") && starts_with_at(body, 6, std::string_view("\0\0\0\0", 4)) &&
           body.size() >= 26;
}

std::string_view matroska_type(std::string_view body) {
    if (!starts_with(body, "\x1A\x45\xDF\xA3")) return {};
    // The document type names WebM within the EBML header.
    const std::string_view head = body.substr(0, 64);
    // substr(0, 64) also works on shorter bodies, which are then searched whole. A Matroska body
    // without "webm" in its first 64 bytes is typed as Matroska.
    return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
}

bool is_html(std::string_view body) {
    static constexpr std::array<std::string_view, 17> openings = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    // Leading whitespace is skipped. Each opening is then compared without regard to case and must
    // be followed by a space or ">": "<br>" matches "<BR", while "<base" does not match "<B"
    // because "a" follows it.
    std::size_t i = 0;
    while (i < body.size() && is_ascii_space(body[i])) ++i;
    const std::string_view rest = body.substr(i);
    for (const std::string_view opening : openings) {
        // Skipping openings at least as long as the rest guarantees that rest[opening.size()]
        // exists, so a body that is only "<html" is not taken for HTML.
        if (rest.size() <= opening.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < opening.size() && same; ++k) same = ascii_upper(rest[k]) == opening[k];
        const char after = rest[opening.size()];
        if (same && (after == ' ' || after == '>')) return true;
    }
    return false;
}

}  // namespace

// The order of the tests matters where signatures overlap. "#!AMR" is tested before the plain "#!"
// of a shell script, and the EPUB test comes before the generic ZIP one. The textual tests come
// last, so a body that matches a binary signature is typed by that signature first.
std::string_view content_type_by_signature(std::string_view body) {
    using namespace std::string_view_literals;
    // Executables and WebAssembly.
    if (starts_with(body, "\0asm\x01\0\0\0"sv)) return "application/wasm";
    if (starts_with(body, "\x7F" "ELF")) return "application/x-executable";
    if (is_portable_executable(body)) return "application/vnd.microsoft.portable-executable";
    if (starts_with(body, "\xFE\xED\xFA\xCE") || starts_with(body, "\xCE\xFA\xED\xFE") ||
        starts_with(body, "\xFE\xED\xFA\xCF") || starts_with(body, "\xCF\xFA\xED\xFE"))
        return "application/x-mach-binary";
    // Images.
    if (starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(body, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) return "image/gif";
    if (starts_with(body, "II*\0"sv) || starts_with(body, "MM\0*"sv)) return "image/tiff";
    if (is_bitmap(body)) return "image/bmp";
    if (starts_with(body, "\0\0\x01\0"sv) && body.size() >= 6) return "image/vnd.microsoft.icon";
    if (starts_with(body, "8BPS")) return "image/vnd.adobe.photoshop";
    if (const auto riff = riff_type(body); !riff.empty()) return riff;
    if (const auto iso = iso_media_type(body); !iso.empty()) return iso;
    // Audio and video.
    if (const auto mkv = matroska_type(body); !mkv.empty()) return mkv;
    if (starts_with(body, "FLV\x01")) return "video/x-flv";
    if (starts_with(body, "\0\0\x01\xBA"sv) || starts_with(body, "\0\0\x01\xB3"sv)) return "video/mpeg";
    if (starts_with(body, "OggS")) return "audio/ogg";
    if (starts_with(body, "fLaC")) return "audio/x-flac";
    if (starts_with(body, "MThd")) return "audio/midi";
    if (starts_with(body, "#!AMR")) return "audio/amr";
    if (const auto mpeg = mpeg_audio_type(body); !mpeg.empty()) return mpeg;
    // Fonts.
    if (starts_with(body, "wOFF")) return "font/woff";
    if (starts_with(body, "wOF2")) return "font/woff2";
    if (starts_with(body, "\0\x01\0\0\0"sv)) return "font/ttf";
    if (starts_with(body, "OTTO")) return "font/otf";
    // Archives and documents.
    if (starts_with(body, "PK\x03\x04") && starts_with_at(body, 30, "mimetypeapplication/epub+zip"))
        return "application/epub+zip";
    if (starts_with(body, "PK\x03\x04") || starts_with(body, "PK\x05\x06") || starts_with(body, "PK\x07\x08"))
        return "application/zip";
    if (starts_with(body, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
    if (starts_with(body, "\x1F\x8B\x08")) return "application/gzip";
    if (starts_with(body, "BZh")) return "application/x-bzip2";
    if (starts_with(body, "\xFD" "7zXZ\0"sv)) return "application/x-xz";
    if (starts_with(body, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
    if (starts_with(body, "\x28\xB5\x2F\xFD")) return "application/zstd";
    if (starts_with(body, "Rar!\x1A\x07")) return "application/vnd.rar";
    // The tar magic sits at offset 257, so only a body of at least 262 bytes can match.
    if (starts_with_at(body, 257, "ustar")) return "application/x-tar";
    if (starts_with(body, "%PDF-")) return "application/pdf";
    if (starts_with(body, "{\\rtf")) return "application/rtf";
    if (starts_with(body, "%!PS")) return "application/postscript";
    if (starts_with(body, "SQLite format 3\0"sv)) return "application/vnd.sqlite3";
    // Text.
    if (is_html(body)) return "text/html";
    if (starts_with(body, "<?xml")) return "text/xml";
    if (starts_with(body, "#!")) return "text/x-shellscript";
    return {};
}

std::string_view content_type_by_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // The extension is the text after the last dot anywhere in the path, so "v1.2/readme" yields
    // "2/readme". A path with no dot is compared whole.
    const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "csv") return "text/csv";
    if (ext == "html") return "text/html";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "mp4") return "video/mp4";
    if (ext == "bin") return "application/octet-stream";
    if (ext == "rtf") return "application/rtf";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    // Anything unrecognised, an extensionless route such as "about" included, is typed as HTML.
    return "text/html";
}

std::string_view content_type(std::string_view path, std::string_view body) {
    // SVG is typed by name before sniffing; otherwise a body that starts with an XML declaration
    // would be sniffed as "text/xml".
    if (path.ends_with(".svg")) return content_type_by_extension(path);
    const std::string_view by_signature = content_type_by_signature(body);
    if (by_signature.empty() || by_signature == "text/plain") return content_type_by_extension(path);
    return by_signature;
}

}  // namespace mv::assets
