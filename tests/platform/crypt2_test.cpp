/*
 * Checks the crypt2 primitives: PBKDF2 key derivation, AES-128-CBC with padding, SHA-256, random
 * numbers, and the SecretText wrappers that wipe secret buffers. Keys, IVs, plaintext and
 * ciphertext pass through the API as hex strings, and the outputs checked here are uppercase.
 * Known-answer vectors check the algorithms. An allocator that inspects each buffer as it is freed
 * shows whether wiping happened. The openssl command line, run through popen in a temporary
 * directory, acts as an independent peer for the cipher and the key derivation.
 */
#include "platform/crypt2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace quillet::platform::crypt2 {
namespace {

// want is the expected key in lowercase hex, which is why results are compared after FoldedCtype.
struct Pbkdf2Case {
    std::string password;
    std::string salt;
    int iterations;
    int bytes;
    const char* want;
};

// RFC 6070.
TEST(Crypt2, Pbkdf2KnownAnswers) {
    const Pbkdf2Case cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    // The salt goes in as hex, so the case whose salt contains a zero byte passes it through
    // intact.
    for (const auto& c : cases) {
        const std::string saltHex =
            BytesToHex(reinterpret_cast<const std::uint8_t*>(c.salt.data()), c.salt.size());
        // The key length is given in bits, so 20 bytes becomes 160.
        EXPECT_EQ(FoldedCtype(DeriveKeyHex(c.password, saltHex, c.iterations, c.bytes * 8)), c.want);
    }
}

// NIST SP 800-38A F.2.1/F.2.2, CBC-AES128; our padding adds a third block.
TEST(Crypt2, AesCbcKnownAnswers) {
    const std::string key = "2B7E151628AED2A6ABF7158809CF4F3C";
    const std::string iv = "000102030405060708090A0B0C0D0E0F";
    const std::string plain = "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51";
    const std::string cipher = AesEncryptHex(plain, key, iv);
    // Two whole blocks of input gain a full padding block, giving 48 bytes or 96 hex digits, and
    // only the first 64 digits are compared with the vector.
    ASSERT_EQ(cipher.size(), 96u);
    EXPECT_EQ(cipher.substr(0, 64), "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2");
    EXPECT_EQ(AesDecryptHex(cipher, key, iv), plain);
    // Decryption must accept hex after FoldedCtype as well as uppercase.
    EXPECT_EQ(AesDecryptHex(FoldedCtype(cipher), FoldedCtype(key), FoldedCtype(iv)), plain);
}

TEST(Crypt2, WrongKeyOrDamagedDataDecryptsToEmpty) {
    const std::string key = "2B7E151628AED2A6ABF7158809CF4F3C";
    const std::string iv = "000102030405060708090A0B0C0D0E0F";
    const std::string cipher = AesEncryptHex("48656C6C6F", key, iv);
    // A key that differs only in its last hex digit gives an empty string rather than an
    // exception.
    EXPECT_EQ(AesDecryptHex(cipher, "2B7E151628AED2A6ABF7158809CF4F3D", iv), "");
    EXPECT_EQ(AesDecryptHex(cipher.substr(0, 30), key, iv), "");  // not whole blocks
    EXPECT_EQ(AesDecryptHex("ZZ" + cipher.substr(2), key, iv), "");
    EXPECT_EQ(AesDecryptHex("", key, iv), "");
    // A key of the wrong length and an odd number of hex digits throw EQuillet, unlike damaged
    // data, which gives an empty string.
    EXPECT_THROW(AesDecryptHex(cipher, "2B7E", iv), EQuillet);
    EXPECT_THROW(AesEncryptHex("ABC", key, iv), EQuillet);
}

TEST(Crypt2, Sha256KnownAnswer) {
    EXPECT_EQ(Sha256Hex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// An allocator that looks at each buffer as it is given back, before freeing
// it: what it saw tells whether the secret was still in memory then.
struct FreedBuffers {
    int freed = 0;
    int unwiped = 0;
};
// The state is global because the allocator holds none; each case resets it before it runs.
FreedBuffers g_freed;

template <typename T>
struct ObservingAllocator {
    using value_type = T;
    ObservingAllocator() = default;
    template <typename U>
    ObservingAllocator(const ObservingAllocator<U>&) {}
    // Handed out zeroed, so every element read back is one written or zero.
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        std::fill_n(p, n, T());
        return p;
    }
    // Looks for a nonzero element before the memory is released, and the break makes each buffer
    // count at most once as unwiped.
    void deallocate(T* p, std::size_t n) {
        ++g_freed.freed;
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != T()) {
                ++g_freed.unwiped;
                break;
            }
        std::allocator<T>().deallocate(p, n);
    }
    // Every instance compares equal, so moves between containers may take over a buffer instead of
    // copying it.
    template <typename U>
    bool operator==(const ObservingAllocator<U>&) const {
        return true;
    }
};

using ObservedText = std::basic_string<char16_t, std::char_traits<char16_t>, ObservingAllocator<char16_t>>;
// Longer than any short-string buffer, so it lives in an allocation.
const ObservedText kLongSecret(40, u'S');

TEST(SecretText, WipesItsBufferBeforeItIsFreed) {
    // A plain string is freed without wiping, which shows that the observer does catch leftover
    // data.
    g_freed = {};
    { ObservedText plain = kLongSecret; }
    EXPECT_EQ(g_freed.unwiped, 1) << "the observation sees an unwiped buffer";

    struct Case {
        const char* name;
        void (*use)();
    };
    // Each case must free at least one buffer and leave none unwiped; the cases are captureless
    // lambdas so that they convert to function pointers, and they reach the secret as a global.
    const Case cases[] = {
        {"destroyed", [] { SecretText<ObservedText> secret{ObservedText(kLongSecret)}; }},
        {"moved from",
         [] {
             SecretText<ObservedText> from{ObservedText(kLongSecret)};
             // The moved-from secret must be left empty, and nothing it frees may still hold the
             // text.
             SecretText<ObservedText> to(std::move(from));
             EXPECT_TRUE(from.Empty());
             EXPECT_EQ(to.Get(), kLongSecret);
         }},
        {"assigned over",
         [] {
             SecretText<ObservedText> from{ObservedText(kLongSecret)};
             SecretText<ObservedText> to{ObservedText(kLongSecret)};
             // The target's old buffer is freed by this assignment and must have been wiped first.
             to = std::move(from);
             EXPECT_TRUE(from.Empty());
             EXPECT_EQ(to.Get(), kLongSecret);
         }},
        {"copied on purpose",
         [] {
             const SecretText<ObservedText> secret{ObservedText(kLongSecret)};
             // The copy is made by an explicit call, and both the copy and the original must be
             // wiped when they are destroyed.
             const SecretText<ObservedText> copy = secret.Copy();
             EXPECT_EQ(copy.Get(), secret.Get());
         }},
        {"cleared",
         [] {
             SecretText<ObservedText> secret{ObservedText(kLongSecret)};
             // The edited buffer must still be wiped when Clear releases it.
             secret.Edit()[0] = u'T';
             secret.Clear();
             EXPECT_TRUE(secret.Empty());
         }},
        {"appended past its capacity",
         [] {
             SecretText<ObservedText> secret;
             // Twenty appends of 40 characters force repeated growth; each outgrown buffer must be
             // wiped before release, and the last chunk must start at offset 760.
             for (int i = 0; i < 20; ++i)
                 secret.Append(kLongSecret);
             EXPECT_EQ(secret.Get().size(), 20 * kLongSecret.size());
             EXPECT_EQ(secret.Get().compare(19 * kLongSecret.size(), kLongSecret.size(), kLongSecret), 0);
         }},
        {"a buffer guarded by a scope",
         [] {
             ObservedText plain = kLongSecret;
             // Locals are destroyed in reverse order, so the wipe runs before plain's destructor
             // frees the buffer.
             const ScopedWipe wipe(plain);
         }},
        {"records guarded by a scope",
         [] {
             std::vector<ObservedText> values(3, kLongSecret);
             // The throw checks that leaving the scope through an exception still wipes every
             // record.
             const WipeOnLeave wipe([&values] {
                 for (ObservedText& value : values)
                     WipeText(value);
             });
             throw std::runtime_error("left by an error");
         }},
    };
    for (const Case& c : cases) {
        g_freed = {};
        try {
            c.use();
        } catch (const std::runtime_error&) {
        }
        EXPECT_GT(g_freed.freed, 0) << c.name;
        EXPECT_EQ(g_freed.unwiped, 0) << c.name;
    }
}

TEST(SecretText, TakesTheSourceAndWipesIt) {
    // Short and long texts: a short one sits in the string itself.
    for (std::string text : {std::string("pin"), std::string(64, 'p')}) {
        const std::string want = text;
        const std::u16string wide(want.begin(), want.end());
        std::u16string wideSource = wide;
        const SecretUtf8 narrow(std::move(text));
        const SecretU16 secret(std::move(wideSource));
        EXPECT_EQ(narrow.Get(), want);
        EXPECT_EQ(secret.Get(), wide);
        // Both sources must end empty, which a plain move does not promise for a standard string.
        EXPECT_TRUE(text.empty());
        EXPECT_TRUE(wideSource.empty());
    }
}

TEST(Crypt2, IsPresent) {
    EXPECT_TRUE(IsPresent());
}

TEST(Crypt2, RandomBelowStaysInRangeAndReachesEveryValue) {
    std::array<int, 7> counts{};
    // Seven thousand draws over seven values give an expected count of 1000 for each.
    for (int i = 0; i < 7000; ++i) {
        const auto r = RandomBelow(7);
        ASSERT_LT(r, 7u);
        ++counts[r];
    }
    for (const int n : counts)
        EXPECT_GT(n, 700);  // expected 1000; this bound fails by chance far less than once in 10^20 runs
    EXPECT_EQ(RandomBelow(1), 0u);
    EXPECT_EQ(RandomBytes(33).size(), 33u);
}

// The openssl command line as an independent peer.
class OpenSslInterop : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps runs in separate processes from sharing files.
        m_dir = std::filesystem::temp_directory_path() / ("crypt2-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Returns all that the command wrote to stdout; if popen fails, the result is empty and no
    // check is recorded, while a nonzero exit status is recorded as a failure.
    std::string Run(const std::string& command) {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        EXPECT_EQ(::pclose(p), 0) << command;
        return out;
    }
    void Write(const std::string& name, const Bytes& data) {
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), data.size());
    }
    Bytes Read(const std::string& name) {
        std::ifstream in(m_dir / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string Path(const std::string& name) { return (m_dir / name).string(); }

    std::filesystem::path m_dir;
};

TEST_F(OpenSslInterop, OurCipherTextDecryptsWithOpenSsl) {
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    const std::string iv = "0F0E0D0C0B0A09080706050403020100";
    const std::string message = "A secret of 41 bytes, not a whole block.";
    Bytes plain(message.begin(), message.end()), cipher;
    // The 41-byte message is padded to 48 bytes, so openssl's decryption, which removes its own
    // standard padding, matches only if our padding is the same.
    ASSERT_TRUE(HexToBytes(AesEncryptHex(BytesToHex(plain), key, iv), cipher));
    Write("cipher.bin", cipher);
    EXPECT_EQ(Run("openssl enc -d -aes-128-cbc -K " + key + " -iv " + iv + " -in " + Path("cipher.bin")),
              message);
}

TEST_F(OpenSslInterop, OpenSslCipherTextDecryptsWithOurs) {
    const std::string key = "FFEEDDCCBBAA99887766554433221100";
    const std::string iv = "00000000000000000000000000000001";
    const std::string message = "sixteen byte msg";  // a whole block: openssl adds a full padding block
    Write("plain.txt", Bytes(message.begin(), message.end()));
    Run("openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -in " + Path("plain.txt") + " -out " +
        Path("cipher.bin"));
    const Bytes cipher = Read("cipher.bin");
    ASSERT_EQ(cipher.size(), 32u);
    Bytes plain;
    ASSERT_TRUE(HexToBytes(AesDecryptHex(BytesToHex(cipher), key, iv), plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), message);
}

TEST_F(OpenSslInterop, KeyDerivationMatchesOpenSslKdf) {
    const std::string out =
        Run("openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:'m\xC3\xBCnchen' -kdfopt "
            "hexsalt:0102030405060708 "
            "-kdfopt iter:1000 PBKDF2");
    std::string hex;
    // Only the hex digits of openssl's output are kept, uppercased, to compare with DeriveKeyHex.
    for (const char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Without a length argument, DeriveKeyHex must give 32 bytes, matching -keylen 32.
    EXPECT_EQ(DeriveKeyHex("m\xC3\xBCnchen", "0102030405060708", 1000), hex);
}

}  // namespace
}  // namespace quillet::platform::crypt2
