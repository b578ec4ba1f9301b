#pragma once

#include <string>

namespace quillet {

// Version numbers. Our own programs and libraries carry the build's version;
// other files have no version block here, so they read as "0.0.0.0".
struct TFileVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned release = 0;
    unsigned build = 0;
};

// Any address inside a loaded module (a function or a variable of it); nullptr
// stands for the running program.
using TModuleHandle = const void*;

// True, with the numbers, when the file carries a version: the running program's
// file or the file of the module that holds this code.
bool GetFileVersionNumbers(const std::string& file, TFileVersion& version);
bool GetModuleVersionNumbers(TModuleHandle module, TFileVersion& version);

// "%d.%d.%d.%d" of the numbers; "0.0.0.0" without a version.
std::string GetFileVersionString(const std::string& file);
std::string GetModuleVersion(TModuleHandle module);

// The running program's version (the About box) and its fourth number (the update check).
std::string GetAppVersion();
unsigned GetAppBuildNumber();

// A value of the file's version strings ("FileVersion" or "ProductVersion");
// empty for a file without a version or another name.
std::string GetFileVersionValue(const std::string& file, const std::string& name);

}  // namespace quillet
