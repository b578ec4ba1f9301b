// A backup archive of any bytes, unpacked by Restore into a new vault folder
// and removed again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/restore.h"
#include "fuzz/fuzz_vault.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const std::string made = fuzz::PrivateRoot() + "/restore";
        std::filesystem::create_directories(made + "/data");
        return made;
    }();
    const std::string archive = folder + "/Fuzz 2024-01-02 03-04-05.tar.gz";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A bound of its own keeps a bomb from filling the disk between runs.
    fuzz::Expected([&] { ExtractBackup(archive, folder + "/data", "Fuzz", 4u << 20); });
    // Whatever was made goes, so every input starts from an empty folder.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/data", ec)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(entry.path(), ec);
    }
    return 0;
}
