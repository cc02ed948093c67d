// icon_pixels <png> <size> <output.cpp> <symbol>
//
// Writes a C++ source that defines `extern const unsigned char <symbol>[]`
// holding the image's pixels as 8-bit RGBA, rows top to bottom. Fails when
// the image is not exactly size x size pixels.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: icon_pixels <png> <size> <output.cpp> <symbol>\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!image) {
        std::fprintf(stderr, "icon_pixels: %s: %s\n", argv[1], error ? error->message : "unreadable");
        return 1;
    }
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(image) ? GDK_PIXBUF(g_object_ref(image))
                                                       : gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);
    g_object_unref(image);
    if (gdk_pixbuf_get_width(rgba) != size || gdk_pixbuf_get_height(rgba) != size ||
        gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
        std::fprintf(stderr, "icon_pixels: %s is not a %dx%d RGBA image\n", argv[1], size, size);
        return 1;
    }
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);

    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "// Generated from " << argv[1] << "; do not edit.\n"
        << "extern const unsigned char " << argv[4] << "[" << size * size * 4 << "];\n"
        << "const unsigned char " << argv[4] << "[" << size * size * 4 << "] = {\n";
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size * 4; ++x) out << static_cast<unsigned>(pixels[y * stride + x]) << ',';
        out << '\n';
    }
    out << "};\n";
    g_object_unref(rgba);
    out.flush();
    return out ? 0 : 1;
}
