// A proxy auto-configuration script, run as a downloaded one is.
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_vault.h"
#include "platform/unicode.h"
#include "vault/net/proxy.h"
#include "vault/script/pac_engine.h"

using namespace quillet;

// dnsResolve would otherwise ask the network about every name the fuzzer makes
// up: only addresses and "localhost" resolve here.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    struct addrinfo numeric {};
    if (hints)
        numeric = *hints;
    if (!node || std::strcmp(node, "localhost") != 0)
        numeric.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &numeric, res);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::PrivateRoot();
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::u16string script =
        platform::IsValidUtf8(body) ? platform::Utf8ToUtf16(body) : platform::Latin1ToUtf16(body);
    // Shorter than the program's limit, so looping inputs cost little; the
    // stop itself is what is tested.
    const auto answer =
        RunProxyAutoConfig(GetProxyAutoConfigHelpers(), script, "http://www.example.com:8080/path?q=1",
                           "www.example.com", std::chrono::milliseconds(200));
    if (answer) {
        std::string host, port;
        ParsePACAnswer(*answer, host, port);
    }
    return 0;
}
