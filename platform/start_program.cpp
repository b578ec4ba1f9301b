/*
 * Starts other programs detached through QProcess, and finds the folder of the module holding this
 * code, from the loader's record of one of its own functions or else from the running program's
 * link.
 */
#include "platform/start_program.h"

#include <dlfcn.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace quillet::platform {

std::optional<pid_t> StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList args;
    for (const std::string& a : arguments)
        args << QString::fromStdString(a);
    qint64 pid = 0;
    if (!QProcess::startDetached(QString::fromStdString(program), args, QString(), &pid))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::string ModuleFolder() {
    Dl_info info{};
    // Only an absolute name from dladdr is used; otherwise /proc/self/exe is read, and when that
    // link cannot be read the error code leaves an empty path, so the result is an empty string.
    if (::dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] == '/')
        return std::filesystem::path(info.dli_fname).parent_path().string();
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace quillet::platform
