// Content types by signature and by extension.

#include "mv/assets/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using mv::assets::content_type;
using mv::assets::content_type_by_extension;
using mv::assets::content_type_by_signature;

// Pads with NUL bytes up to `size`, 300 by default. A head longer than `size` is kept whole,
// because resize takes the larger of the two lengths.
std::string padded(std::string head, std::size_t size = 300) {
    head.resize(std::max(size, head.size()), '\0');
    return head;
}

TEST(ContentType, SignaturesOfBinaryFormats) {
    struct Case {
        std::string body;
        std::string_view type;
    };
    // The body is 0x100 = 256 bytes long. Offset 0x3C holds 0x80, and the PE signature is written
    // at that offset. A body starting with "MZ" alone, without this header, is expected to have no
    // type.
    std::string pe = padded("MZ"s, 0x100);
    pe[0x3C] = static_cast<char>(0x80);
    // The `s` suffix keeps both NUL bytes, so exactly 4 bytes are replaced. As a plain C string,
    // "PE\0\0" would end at its first NUL, and only 2 characters would take the place of 4.
    pe.replace(0x80, 4, "PE\0\0"s);
    std::string tar = padded("name.txt"s, 600);
    // The tar case is padded to 600 bytes so it reaches past offset 257, where "ustar" is written
    // over five of the NUL bytes.
    tar.replace(257, 5, "ustar");
    // Each signature literal uses the `s` suffix so that embedded NUL bytes stay part of the
    // string instead of ending it.
    const Case cases[] = {
        {padded("\x89PNG\r\n\x1A\n"s), "image/png"},
        {padded("\xFF\xD8\xFF\xE0"s), "image/jpeg"},
        {padded("GIF89a"s), "image/gif"},
        {padded("GIF87a"s), "image/gif"},
        {padded("RIFF\x10\0\0\0WEBPVP8 "s), "image/webp"},
        {padded("\0\0\x01\0\x01\0"s), "image/vnd.microsoft.icon"},
        {padded("II*\0"s), "image/tiff"},
        {padded("%PDF-1.7\n"s), "application/pdf"},
        {padded("PK\x03\x04\x14\0"s), "application/zip"},
        {padded("\x1F\x8B\x08\0"s), "application/gzip"},
        {padded("wOFF\0\x01\0\0"s), "font/woff"},
        {padded("wOF2\0\x01\0\0"s), "font/woff2"},
        {padded("\0\x01\0\0\0\x10"s), "font/ttf"},
        {padded("OTTO"s), "font/otf"},
        {padded("\0\0\0\x20" "ftypisom\0\0\x02\0"s), "video/mp4"},
        {padded("\0\0\0\x18" "ftypmp42"s), "video/mp4"},
        {padded("\x1A\x45\xDF\xA3\x01\0\0\0\0\0\0\x1F\x42\x82\x84webm"s), "video/webm"},
        {padded("ID3\x04\0\0"s), "audio/mpeg"},
        {padded("\xFF\xFB\x90\0"s), "audio/mpeg"},
        {padded("OggS\0\x02"s), "audio/ogg"},
        {padded("fLaC"s), "audio/x-flac"},
        {padded("RIFF\x10\0\0\0WAVEfmt "s), "audio/x-wav"},
        {padded("\0asm\x01\0\0\0"s), "application/wasm"},
        {padded("\x7F" "ELF\x02\x01\x01"s), "application/x-executable"},
        {pe, "application/vnd.microsoft.portable-executable"},
        {padded("\xCF\xFA\xED\xFE"s), "application/x-mach-binary"},
        {padded("7z\xBC\xAF\x27\x1C"s), "application/x-7z-compressed"},
        {padded("\xFD" "7zXZ\0"s), "application/x-xz"},
        {padded("BZh91AY"s), "application/x-bzip2"},
        {tar, "application/x-tar"},
        {padded("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s), "application/x-ole-storage"},
        {padded("{\\rtf1\\ansi"s), "application/rtf"},
        {padded("SQLite format 3\0"s), "application/vnd.sqlite3"},
    };
    // The expected type is printed on failure, so a broken case can be told apart from the others.
    for (const Case& c : cases) EXPECT_EQ(content_type_by_signature(c.body), c.type) << c.type;
}

// These bodies are recognised as HTML despite leading whitespace, upper- or lower-case tag names,
// and attributes after the tag name.
TEST(ContentType, HtmlIsRecognisedByItsOpeningTag) {
    for (const char* body : {"<!DOCTYPE html>", "<!doctype HTML>", "  \n\t<html lang=en>", "<HEAD>", "<script>x",
                             "<body class=a>", "<p>text", "<!-- note -->", "<div>", "<title>T</title>", "<b>x",
                             "<br>", "<table>", "<a href=x>", "<iframe src=x>", "<style>", "<h1>", "<font>"}) {
        EXPECT_EQ(content_type_by_signature(body), "text/html") << body;
    }
    // These bodies have no type: a tag never closed, a tag name with extra letters, text before
    // the tag, a space after "<", the tags "<pre>" and "<svg>", and the comment "<!---->".
    for (const char* body : {"<!DOCTYPE htmlx>", "<html", "<pre>", "<bx>", "text <html>", "<!---->", "<svg>",
                             "<brx>", "< html>"}) {
        EXPECT_EQ(content_type_by_signature(body), "") << body;
    }
}

TEST(ContentType, XmlAndShellScriptText) {
    EXPECT_EQ(content_type_by_signature("<?xml version=\"1.0\"?><a/>"), "text/xml");
    EXPECT_EQ(content_type_by_signature("#!/bin/sh\necho hi\n"), "text/x-shellscript");
}

TEST(ContentType, TextWithoutSignatureHasNone) {
    // Scripts, JSON, CSS and plain text carry no signature. A leading "BM" or "MZ" on its own does
    // not count as one either.
    for (const char* body : {"", "export const a = 1;", "{\"a\": 1}", "body { margin: 0 }", "BM is not a bitmap",
                             "MZ is not an executable", "plain"}) {
        EXPECT_EQ(content_type_by_signature(body), "") << body;
    }
}

// A path whose extension is not in the table, or that has no extension, gets "text/html".
// Extensions are matched case-sensitively, so "a.JS" gets "text/html" as well.
TEST(ContentType, ByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"app/main.js", "text/javascript"},
        {"a.mjs", "text/javascript"},
        {"a.css", "text/css"},
        {"a.less", "text/css"},
        {"a.sass", "text/css"},
        {"a.styl", "text/css"},
        {"a.csv", "text/csv"},
        {"a.html", "text/html"},
        {"favicon.ico", "image/vnd.microsoft.icon"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.mp4", "video/mp4"},
        {"a.bin", "application/octet-stream"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.txt", "text/plain"},
        {"a.png", "text/html"},
        {"a.woff2", "text/html"},
        {"LICENSE", "text/html"},
        {"WEBAPP_COMMIT_FULL", "text/html"},
        {"vendor/chess.js/LICENSE", "text/html"},  // the text after the last "." of the whole path
        {"a.JS", "text/html"},
        {"", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_by_extension(c.path), c.type) << c.path;
}

// A ".svg" path gets "image/svg+xml" even when its body carries an XML, HTML or PNG signature.
TEST(ContentType, SvgIsTypedByExtensionAlone) {
    EXPECT_EQ(content_type("icons/icon.svg", "<?xml version=\"1.0\"?><svg/>"), "image/svg+xml");
    EXPECT_EQ(content_type("icons/icon.svg", "<html>"), "image/svg+xml");
    EXPECT_EQ(content_type("icons/icon.svg", "\x89PNG\r\n\x1A\n"), "image/svg+xml");
}

// A signature wins over the extension, as in "photo.txt" with JPEG bytes. Without a signature the
// extension decides, and a path with neither gets "text/html".
TEST(ContentType, SignatureBeforeExtension) {
    EXPECT_EQ(content_type("app/missing.js", "<!DOCTYPE html>\n<html>"), "text/html");
    EXPECT_EQ(content_type("app/main.js", "export {};"), "text/javascript");
    EXPECT_EQ(content_type("photo.txt", "\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_EQ(content_type("feed.json", "<?xml version=\"1.0\"?>"), "text/xml");
    EXPECT_EQ(content_type("data", "{}"), "text/html");
}

}  // namespace
