/*
 * Keeps the engine's compiled library code in one file per engine build and hands it back on later
 * starts. Save writes a header and then the code into a temporary file, which a rename puts in
 * place, and then deletes the files of other builds. The header holds the magic, a SHA-256 over
 * the build id and the code, and the code's length. Load reads the file only when it is a regular
 * file owned by this user and not writable by others, then checks the header, length and hash. It
 * keeps the bytes, so the span it returns stays valid. Reject deletes the loaded file and bars its
 * path for the rest of the process; Load, Save and Reject all take the object's mutex.
 */
#include "vault/script/engine_code_cache.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/crypt2.h"
#include "platform/user_dirs.h"

namespace quillet {
namespace {

// A file: the magic, SHA-256 of the build id and the code, the code's length
// (64 bits, little-endian), the code.
constexpr char kMagic[8] = {'Q', 'L', 'E', 'N', 'G', 'C', '0', '1'};
// The header is 8 + 32 + 8 = 48 bytes, so the code starts at offset 48.
constexpr size_t kHashSize = 32;
constexpr size_t kHeaderSize = sizeof kMagic + kHashSize + 8;
// Far beyond the engine's code (about 2 MB): a larger file is not read.
constexpr size_t kMaxFile = 64u << 20;

// Binds the code to one build: the same code under another build id hashes differently, so a file
// left by another engine build fails CheckedCode. The context is freed on every path, including a
// failed step.
std::array<std::uint8_t, kHashSize> HashOf(const std::string& buildId, std::span<const std::uint8_t> code) {
    std::array<std::uint8_t, kHashSize> hash{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned size = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) &&
                    EVP_DigestUpdate(ctx, buildId.data(), buildId.size()) &&
                    EVP_DigestUpdate(ctx, code.data(), code.size()) &&
                    EVP_DigestFinal_ex(ctx, hash.data(), &size);
    EVP_MD_CTX_free(ctx);
    if (!ok)
        hash.fill(0);  // never matches a file's hash
    return hash;
}

// Closes the descriptor when the scope ends, so each early return in ReadOwnFile and Save releases
// it; a negative value means the open failed and nothing is closed.
struct TFd {
    int Fd;
    ~TFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// The whole file when it is a plain file of ours that only we can write.
bool ReadOwnFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // O_NOFOLLOW refuses a symbolic link as the last path part, and the checks below run on the
    // opened descriptor, so the file inspected is the file read.
    const TFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (fd.Fd < 0)
        return false;
    struct stat st {};
    // Refuses anything but a regular file of the effective user with no group or other write bit,
    // and sizes below the header or above 64 MiB.
    if (::fstat(fd.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) ||
        st.st_size < static_cast<off_t>(kHeaderSize) || st.st_size > static_cast<off_t>(kMaxFile))
        return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // Reads until the whole stat size is in; an interrupted read is retried, and an error or an
    // early end of file (the file shrank) fails the load.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The code of a file's bytes once its header and hash hold for this build.
std::span<const std::uint8_t> CheckedCode(const std::vector<std::uint8_t>& file, const std::string& buildId) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return {};
    std::uint64_t length = 0;
    // The length is stored little-endian, and walking from the last byte to the first shifts the
    // earlier bytes down: stored bytes 00 01 00 00 00 00 00 00 give 256.
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | file[sizeof kMagic + kHashSize + static_cast<size_t>(i)];
    // The length must account for every byte after the header, so a truncated or padded file is
    // refused and the span below stays inside the buffer.
    if (length != file.size() - kHeaderSize)
        return {};
    const std::span<const std::uint8_t> code(file.data() + kHeaderSize, length);
    const auto hash = HashOf(buildId, code);
    if (std::memcmp(hash.data(), file.data() + sizeof kMagic, kHashSize) != 0)
        return {};
    return code;
}

// A partial write advances the pointer and the loop writes the rest; EINTR retries, while any
// other error or a zero-byte write fails.
bool WriteAll(int fd, const std::uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The files of engine builds replaced since: one for each update of the
// engine would pile up otherwise.
void RemoveOtherBuilds(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash), own = path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Only names of the cache's own pattern are deleted; Save's temporary files end in a
        // random hex suffix rather than .code, so they are left alone.
        if (name != own && name.starts_with("engine-") && name.ends_with(".code"))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

TEngineCodeCache::TEngineCodeCache(std::string buildId, std::string folder)
    : m_buildId(std::move(buildId)), m_folder(std::move(folder)) {}

// Built on the first call by a thread-safe static initialization; a null result is kept for the
// process too, so the library is searched for its build id only once.
TEngineCodeCache* TEngineCodeCache::ForThisEngine() {
    // Process-wide: the engine's build-id and code callbacks take no user data.
    // Never destroyed: the engine reads its code until it shuts down at exit.
    static TEngineCodeCache* const cache = [] {
        const std::string id = EngineLibraryBuildId();
        return id.empty() ? nullptr : new TEngineCodeCache(id);
    }();
    return cache;
}

std::string TEngineCodeCache::FilePath() const {
    try {
        // With an empty folder the platform cache folder is asked again on each call, so the path
        // follows it; its exceptions are caught below.
        const std::string folder = m_folder.empty() ? platform::CacheFolder() : m_folder;
        return folder + "/engine-" + m_buildId + ".code";
    } catch (const std::exception&) {
        return {};  // no cache folder: no cache
    }
}

std::span<const std::uint8_t> TEngineCodeCache::Load() {
    std::lock_guard lock(m_mutex);
    const std::string path = FilePath();
    // A path that Reject has barred gives nothing for the rest of the process, even after Save
    // writes a new file there.
    if (path.empty() || std::find(m_rejected.begin(), m_rejected.end(), path) != m_rejected.end())
        return {};
    // The same file is not read twice: later calls return the span kept from the first successful
    // read.
    if (path == m_loadedFrom)
        return m_code;
    std::vector<std::uint8_t> file;
    std::span<const std::uint8_t> code;
    if (ReadOwnFile(path, file))
        code = CheckedCode(file, m_buildId);
    if (code.empty())
        return {};  // not kept: the next start looks again
    m_loadedFrom = path;
    // The vector is moved into a list node, so its buffer, and the span into it, stays where it
    // is; earlier files stay too, since code handed out before may still be in use.
    m_files.push_back(std::move(file));
    m_code = code;
    return m_code;
}

void TEngineCodeCache::Save(std::span<const std::uint8_t> code) {
    std::lock_guard lock(m_mutex);
    const std::string path = FilePath();
    // Empty code is not cached, and code that would push the file past kMaxFile is skipped, since
    // ReadOwnFile would refuse that file.
    if (path.empty() || code.empty() || code.size() > kMaxFile - kHeaderSize)
        return;
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    const auto hash = HashOf(m_buildId, code);
    std::memcpy(header + sizeof kMagic, hash.data(), kHashSize);
    std::uint64_t length = code.size();
    // Writes the length low byte first, the order CheckedCode reads: a 256-byte code gives 00 01
    // 00 00 00 00 00 00.
    for (size_t i = 0; i < 8; ++i, length >>= 8)
        header[sizeof kMagic + kHashSize + i] = static_cast<std::uint8_t>(length & 0xFF);

    // A private temporary name beside the file, then one rename: a reader sees
    // the old file or the new one whole.
    std::string temp;
    try {
        temp = path + ".tmp-" + platform::crypt2::BytesToHex(platform::crypt2::RandomBytes(8));
    } catch (const std::exception&) {
        return;
    }
    // O_EXCL with a random name never opens an existing file, and mode 0600 gives the owner-only
    // permissions that ReadOwnFile demands.
    const TFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd.Fd < 0)
        return;
    // fsync runs before rename so the data reaches the disk before the name refers to it; on any
    // failure the temporary file is removed and the old cache file stays.
    if (!WriteAll(fd.Fd, header, sizeof header) || !WriteAll(fd.Fd, code.data(), code.size()) ||
        ::fsync(fd.Fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    // Other builds' files are deleted only after the new file is in place.
    RemoveOtherBuilds(path);
}

void TEngineCodeCache::Reject() {
    std::lock_guard lock(m_mutex);
    // Without a loaded file there is nothing to delete or bar.
    if (m_loadedFrom.empty())
        return;
    ::unlink(m_loadedFrom.c_str());
    // The path is barred and m_loadedFrom cleared, so Load cannot hand out the old span again; the
    // buffers already read remain in m_files.
    m_rejected.push_back(std::exchange(m_loadedFrom, {}));
    m_code = {};
}

// Walks the loaded objects and takes the first whose path contains /libmozjs-, reading its GNU
// build-id note from the PT_NOTE segments as mapped in memory.
std::string EngineLibraryBuildId() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "/libmozjs-"))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE)
                    continue;
                const auto* at = reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + ph.p_vaddr);
                const std::uint8_t* end = at + ph.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const std::uint8_t* name = at + sizeof(ElfW(Nhdr));
                    // The name and the descriptor are each padded to 4 bytes: a note with n_namesz
                    // 4 puts the descriptor 12 + 4 = 16 bytes past the note start.
                    const std::uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
                    // A note running past the segment end stops the scan of that segment.
                    if (desc + note->n_descsz > end)
                        break;
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        auto& text = *static_cast<std::string*>(out);
                        // Each byte gives two lowercase hex digits, high nibble first, so a
                        // 20-byte id gives 40 characters.
                        for (std::uint32_t k = 0; k < note->n_descsz; ++k) {
                            text += kHex[desc[k] >> 4];
                            text += kHex[desc[k] & 15];
                        }
                        return 1;
                    }
                    at = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            // Returning 1 ends the walk, so only the first matching library is examined, and id
            // stays empty.
            return 1;  // the engine's library, without a build id
        },
        &id);
    return id;
}

}  // namespace quillet
