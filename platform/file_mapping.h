#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillet::platform {

// A named block of shared memory that one process creates and another opens
// by name while the creator keeps it: shm_open + mmap, mode 0600, the name
// private to this user and session (SessionObjectName("map-" + name)). The
// name goes when the creator's object is destroyed; a process that opened it
// keeps its view until it lets go.
class FileMapping {
public:
    // A new zero-filled mapping of `size` bytes (at least 1); nullptr when the
    // name is taken or bad (empty, holding '/', over 200 bytes) or the system
    // refuses.
    static std::unique_ptr<FileMapping> Create(const std::string& name, std::size_t size);
    // The existing mapping of that name, read-write; nullptr when there is none
    // or it does not belong to this user.
    static std::unique_ptr<FileMapping> Open(const std::string& name);
    // Copies the first into.size() bytes of the existing mapping of that name
    // into `into`, without mapping it; false when there is none, it does not
    // belong to this user or it holds fewer bytes. For bytes from another
    // process: an object that shrinks meanwhile fails the read instead of
    // faulting a view, and a huge object costs nothing beyond what is asked.
    static bool Read(const std::string& name, std::span<std::uint8_t> into);

    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    std::uint8_t* Data() { return m_data; }
    const std::uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    const std::string& Name() const { return m_name; }

private:
    FileMapping(std::string name, std::string objectName, std::uint8_t* data, std::size_t size, bool owner);

    std::string m_name;
    std::string m_objectName;
    std::uint8_t* m_data;
    std::size_t m_size;
    bool m_owner;
};

}  // namespace quillet::platform
