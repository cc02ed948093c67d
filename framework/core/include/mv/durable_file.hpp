#pragma once

// The one way the program writes a file: the text goes to a temporary file
// of this process beside the target, which is flushed to disk and then
// renamed over the target, and the folder is flushed so that the rename
// lasts. A crash or power loss at any moment leaves the old file or the new
// one, never a part; a link planted at the target or at a temporary name is
// never written through.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "mv/result.hpp"

namespace mv {

// The temporary file of the `attempt`-th try of a write to `path` (counted
// from 0) by the process `pid`, this one unless given: beside the target and
// named after it, the process id and the attempt ("<target>.<pid>-<n>.tmp"),
// so that no other process uses the same name and a leftover of a crashed
// process is never taken for this one's.
std::filesystem::path durable_temporary_path(const std::filesystem::path& path, unsigned attempt);
std::filesystem::path durable_temporary_path(const std::filesystem::path& path, unsigned attempt, pid_t pid);

// Removes the temporary files that writes to `path` by processes that no
// longer run left beside it: only regular files of this naming for this
// target, owned by this user, and never through a link. A process runs no
// longer when no process has its id, or when the one that has it now
// started after the file was last written (the id was given again). The
// files of processes that run, this one's included, stay. Every write
// calls it first; what cannot be removed stays, unreported.
void remove_durable_leftovers(const std::filesystem::path& path);

// How many temporary names one write tries before it gives up. A name that
// exists already (a leftover of a process that runs, or a link somebody
// planted) is passed over, never opened.
inline constexpr unsigned durable_write_attempts = 8;

// Replaces the file at `path` with `text`, after removing the leftovers of
// earlier writes to it (see remove_durable_leftovers). The temporary file is
// created exclusively and never through a link. A regular file at `path`
// keeps its permission bits; a new file gets `new_file_mode`, reduced by the
// process's file-creation mask. A link at `path` is replaced by the new file; what it
// points to stays untouched.
//
// Fails with the file system's error (the path and the reason), leaving the
// old file as it was and no temporary file behind, when the temporary file
// cannot be created, written or flushed, or the rename fails. The folder
// must exist.
Result<void> write_file_durably(const std::filesystem::path& path, std::string_view text,
                                mode_t new_file_mode = 0600);

}  // namespace mv
