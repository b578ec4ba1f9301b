#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillet {

// The engine's own library code (the scripts it is partly written in), kept
// compiled between runs: compiling it again costs every thread's first engine
// tens of milliseconds. A cache file is bound to one build of the engine
// library and checked whole before use; a missing, damaged or foreign file is
// never used, and the next start writes a fresh one. Nothing here ever makes a
// start fail.
class TEngineCodeCache {
public:
    // A cache for the engine build `buildId`, in the given folder, or, with an
    // empty folder, in platform::CacheFolder() as it stands at each call.
    explicit TEngineCodeCache(std::string buildId, std::string folder = {});
    TEngineCodeCache(const TEngineCodeCache&) = delete;
    TEngineCodeCache& operator=(const TEngineCodeCache&) = delete;

    // The cache of the engine library loaded in this process; none when that
    // library carries no build id. Lives as long as the process: the engine
    // keeps reading the code it was given.
    static TEngineCodeCache* ForThisEngine();

    // The checked code of the cache file; empty when there is none usable.
    // The bytes stay valid as long as this object. A file is read once; later
    // calls give the same bytes until Reject.
    std::span<const std::uint8_t> Load();
    // Keeps freshly compiled code for later starts: a 0600 file put in place
    // by a rename. Errors only mean no cache.
    void Save(std::span<const std::uint8_t> code);
    // The engine could not use what Load gave: the file is removed, this
    // process does not read it again, and the code compiled instead is saved
    // in its place.
    void Reject();

    const std::string& BuildId() const { return m_buildId; }
    // The file of this build; empty when the cache folder cannot be used.
    std::string FilePath() const;

private:
    std::string m_buildId;
    std::string m_folder;
    std::mutex m_mutex;
    std::string m_loadedFrom;             // the file Load read, "" when none yet
    std::vector<std::string> m_rejected;  // files the engine would not take
    // Every file read so far: the engine may still use older code.
    std::list<std::vector<std::uint8_t>> m_files;
    std::span<const std::uint8_t> m_code;
};

// The GNU build id of the loaded engine library, in hexadecimal; empty when
// it has none.
std::string EngineLibraryBuildId();

}  // namespace quillet
