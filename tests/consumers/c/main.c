/* Links the installed hashing library the way a C program would, through
   pkg-config, and checks HMAC-SHA-256 test case 2 of RFC 4231. The message is
   fed in two pieces so the streaming interface is used, not just one call. */
#include <quorvex/tagsum.h>

#include <stdio.h>
#include <string.h>

static const uint8_t expected[QVX_TAGSUM_RESULT_SIZE] = {
    0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
    0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
    0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43,
};

int main(void)
{
    static const char key[] = "Jefe";
    static const char data[] = "what do ya want for nothing?";
    const size_t split = 7;
    tagsum_ctx *ctx = _qvx_tagsum_new(key, strlen(key));
    const uint8_t *result;
    size_t len = 0;
    int ok;

    if (ctx == NULL) {
        fputs("c consumer: can't allocate context\n", stderr);
        return 1;
    }
    _qvx_tagsum_update(ctx, data, split);
    _qvx_tagsum_update(ctx, data + split, strlen(data) - split);
    result = _qvx_tagsum_finalize(ctx, &len);
    ok = result != NULL && len == sizeof expected && memcmp(result, expected, len) == 0;
    _qvx_tagsum_release(ctx);
    if (!ok) {
        fputs("c consumer: RFC 4231 case 2 does not match\n", stderr);
        return 1;
    }
    return 0;
}
