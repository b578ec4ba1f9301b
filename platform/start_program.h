#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillet::platform {

// Starts a program detached from this one, with its arguments passed as they
// are (never through a shell), in the current folder and environment, and
// without a window of its own. The program's id, or nullopt when it could not
// be started (missing, not executable).
std::optional<pid_t> StartProgram(const std::string& program, const std::vector<std::string>& arguments = {});

// The folder of the module (program or shared library) that holds this code.
std::string ModuleFolder();

}  // namespace quillet::platform
