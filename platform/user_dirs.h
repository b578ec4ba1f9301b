#pragma once

#include <string>

namespace quillet::platform {

// Per-user locations. They come only from HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and TMPDIR (relative values are ignored, as XDG says), so tests can point them
// at private folders. Each function creates its folder when missing and throws
// EQuillet when it cannot, or when a private folder is not ours (private
// folders are checked with EnsurePrivateFolder of temp_files.h).

// $HOME, else the password database's home folder.
std::string HomeFolder();

// ($XDG_CONFIG_HOME or ~/.config)/Tamberworks, mode 0700: the registry hives live here.
std::string ConfigFolder();

// ($XDG_CACHE_HOME or ~/.cache)/quillet, mode 0700, private as above: files
// the program can make again, kept between runs.
std::string CacheFolder();

// $XDG_RUNTIME_DIR/quillet; without XDG_RUNTIME_DIR, "quillet-UID" under $TMPDIR
// (or /tmp). Mode 0700, owned by us and not a symbolic link (checked every time,
// because a shared /tmp lets anyone create that name first). When that name is
// taken by anything else, a folder "quillet-UID-" and random characters made
// with mkdtemp beside it, which this user's processes share through the file
// "runtime-folder" of CacheFolder.
std::string RuntimeFolder();

// A 0700 subfolder of RuntimeFolder (e.g. "windows" for the message sockets).
std::string RuntimeSubFolder(const std::string& name);

// A short stable tag of RuntimeFolder: names of POSIX shared-memory objects carry
// it, so each login session (and each test environment) has its own.
std::string SessionTag();

// The name of a POSIX shared-memory object of this user and session:
// "/quillet-UID-TAG-" + what.
std::string SessionObjectName(const std::string& what);

}  // namespace quillet::platform
