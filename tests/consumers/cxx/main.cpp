// Uses the installed hashing library from C++ through its CMake package and
// checks RFC 4231 test cases 1 (through a context) and 6 (through the
// whole-file call, with a key longer than a block, which is hashed first).
// Usage: cxx_consumer SCRATCH-FILE; the file is overwritten.
#include <quorvex/tagsum.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Digest = std::array<unsigned char, 32>;

constexpr Digest case1_expected = {
    0xb0, 0x34, 0x4c, 0x61, 0xd8, 0xdb, 0x38, 0x53, 0x5c, 0xa8, 0xaf, 0xce, 0xaf, 0x0b, 0xf1, 0x2b,
    0x88, 0x1d, 0xc2, 0x00, 0xc9, 0x83, 0x3d, 0xa7, 0x26, 0xe9, 0x37, 0x6c, 0x2e, 0x32, 0xcf, 0xf7,
};
constexpr Digest case6_expected = {
    0x60, 0xe4, 0x31, 0x59, 0x1e, 0xe0, 0xb6, 0x7f, 0x0d, 0x8a, 0x26, 0xaa, 0xcb, 0xf5, 0xb7, 0x7f,
    0x8e, 0x0b, 0xc6, 0x21, 0x37, 0x28, 0xc5, 0x14, 0x05, 0x46, 0x04, 0x0f, 0x0e, 0xe3, 0x7f, 0x54,
};

// Passes only when the digest is exactly 32 bytes long and equal; the null and length tests come
// first, so memcmp never reads through a null pointer or past either buffer.
bool check(const char* name, const unsigned char* got, size_t len, const Digest& expected)
{
    if (got != nullptr && len == expected.size() && std::memcmp(got, expected.data(), len) == 0)
        return true;
    std::fprintf(stderr, "cxx consumer: %s does not match\n", name);
    return false;
}

bool case1()
{
    // Parentheses give 20 copies of the byte 0x0b; braces would make a string of two characters,
    // 20 and 0x0b.
    const std::string key(20, '\x0b');
    const std::string data = "Hi There";
    tagsum_ctx* ctx = _qvx_tagsum_new(key.data(), key.size());
    if (ctx == nullptr)
        return false;
    _qvx_tagsum_update(ctx, data.data(), data.size());
    size_t len = 0;
    const unsigned char* result = _qvx_tagsum_finalize(ctx, &len);
    // The digest is compared before the context is released, so result is not read after that.
    const bool ok = check("RFC 4231 case 1", result, len, case1_expected);
    _qvx_tagsum_release(ctx);
    return ok;
}

bool case6(const char* scratch)
{
    // 131 bytes exceeds the 64-byte block of SHA-256, which forces the key to be hashed first.
    const std::string key(131, '\xaa');
    const std::string data = "Test Using Larger Than Block-Size Key - Hash Key First";
    std::FILE* f = std::fopen(scratch, "wb");
    // The 54 bytes may sit in the stdio buffer until fclose, so it must succeed before the file is
    // hashed by name.
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
        std::fclose(f) != 0) {
        std::perror(scratch);
        return false;
    }
    Digest result{};
    const int len = _qvx_tagsum_file(result.data(), result.size(), scratch, key.data(), key.size());
    // A negative length fails before the cast, which would turn it into a huge size_t.
    return len >= 0 && check("RFC 4231 case 6", result.data(), static_cast<size_t>(len), case6_expected);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: cxx_consumer SCRATCH-FILE\n", stderr);
        return 1;
    }
    // Both cases run before the results are combined, so a failure in the first doesn't hide one
    // in the second.
    const bool context_ok = case1();
    const bool file_ok = case6(argv[1]);
    return context_ok && file_ok ? 0 : 1;
}
