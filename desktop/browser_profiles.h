#pragma once
// Where the browsers keep their profiles, read from their own files as data.

#include <string>
#include <vector>

#include "desktop/firefox_profile.h"

namespace quillet {

// One section of an INI file: its name and its keys in file order.
struct TIniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
    const std::string* Find(const std::string& key) const;
};

// Parses INI text: "[section]" lines, "key=value" lines, blank lines and
// comments (";" or "#"). Anything else, or a key before the first section,
// makes the text damaged: raises EQuillet naming the line.
std::vector<TIniSection> ParseIni(const std::string& text);

// The profiles named by the profiles.ini text of a Firefox profile root: each
// section with a Path, relative to root unless IsRelative is 0; trailing
// separators removed, no folder twice, each flagged for install.
TFirefoxProfiles FirefoxProfilesFromIni(const std::string& root, const std::string& text);

// The profiles of root/profiles.ini; none when the file is missing. Raises
// EQuillet when it cannot be read or is damaged.
TFirefoxProfiles ReadFirefoxProfiles(const std::string& root);

// Firefox holds its profile while it runs: the "lock" link names the host and
// the process ("host:+pid"), ".parentlock" carries a file lock. A link whose
// process on this host is gone is left over from a crash and does not count.
bool IsFirefoxProfileLocked(const std::string& folder);

// A Chromium-family user data folder ("~/.config/chromium"...).
struct TChromiumRoot {
    std::string browser;  // "Chromium", "Google Chrome"
    std::string folder;
};

// The user data folders under HOME that hold a "Local State" file.
std::vector<TChromiumRoot> FindChromiumRoots();

// The profile folders listed in the root's "Local State" (profile.info_cache),
// by folder name. Raises EQuillet when the file is damaged.
std::vector<std::string> ReadChromiumProfiles(const std::string& root);

// Chromium holds its user data folder while it runs: the "SingletonLock"
// link names the host and the process ("host-pid").
bool IsChromiumRunning(const std::string& root);

// The user's home folder (HOME).
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is absolute, else ~/.config.
std::string ConfigHome();

// The folders Firefox may keep its files in, in the order it prefers them:
// ~/.mozilla, and $XDG_CONFIG_HOME/mozilla, which newer versions use for a
// user who has no ~/.mozilla.
std::vector<std::string> MozillaFolders();

}  // namespace quillet
