#include "documents.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gobject_ptr.hpp"

namespace mv::gtk {

Result<void> DocumentsBackend::save(const std::filesystem::path& path, std::string_view text) {
    // GIO opens an existing file for writing before it decides how to save
    // it: a FIFO would hold that open until some reader came, and a device
    // would take the text. Only a regular file, or nothing yet, is saved to;
    // a link counts as what it leads to. Something swapped in after this
    // look needs write access to the folder the user chose, and would at
    // worst hold the thread of this one save.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return error(path.string() + ": not a regular file");
    } else if (errno != ENOENT) {
        return error(path.string() + ": " + std::strerror(errno));
    }

    // Replacing without flags is how the desktop's editors save: GIO writes
    // the new content beside the file and renames it into place where that
    // keeps the file as it was, and otherwise (a link, several names,
    // another owner, a folder the user may not write) rewrites the file
    // itself. Closing the stream flushes the content to the disk and, when
    // it was written beside, puts it in place.
    GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GObjectPtr<GCancellable> abandon = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GError* raw_error = nullptr;
    GObjectPtr<GFileOutputStream> stream = GObjectPtr<GFileOutputStream>::adopt(
        g_file_replace(file.get(), nullptr, FALSE, G_FILE_CREATE_NONE, abandon.get(), &raw_error));
    GErrorPtr opening(raw_error);
    if (!stream) return error(opening ? std::string(opening->message) : path.string() + ": cannot be opened");

    GOutputStream* out = G_OUTPUT_STREAM(stream.get());
    raw_error = nullptr;
    const gboolean written = g_output_stream_write_all(out, text.data(), text.size(), nullptr, abandon.get(), &raw_error);
    GErrorPtr writing(raw_error);
    // A stream closed after a failed write would still rename the part that
    // was written over the old file; closed once cancelled, it drops what it
    // wrote beside the file and leaves the old one whole.
    if (!written) g_cancellable_cancel(abandon.get());
    raw_error = nullptr;
    const gboolean closed = g_output_stream_close(out, abandon.get(), &raw_error);
    GErrorPtr closing(raw_error);
    if (!written) return error(writing ? std::string(writing->message) : path.string() + ": cannot be written");
    if (!closed) return error(closing ? std::string(closing->message) : path.string() + ": cannot be written");
    return {};
}

}  // namespace mv::gtk
