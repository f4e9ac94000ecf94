/* Compiled as C and linked against the library through its header: proves the
 * interface has C linkage and C-compatible types. Exits 0 when the results
 * match RFC 4231 case 2 and the FIPS 180-2 "abc" example. */
#include <stdio.h>
#include <string.h>

#include "quorvex/tagsum.h"

static const uint8_t rfc4231_case2[QVX_TAGSUM_RESULT_SIZE] = {
    0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7,
    0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27, 0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};

static const uint8_t sha256_abc[QVX_TAGSUM_RESULT_SIZE] = {
    0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
    0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};

/* 0 when the context gives `expected` for `data`. */
static int check(const char* label, const char* key, const char* data, const uint8_t* expected) {
    tagsum_ctx* ctx = _qvx_tagsum_new(key, key != NULL ? strlen(key) : 0);
    const uint8_t* result;
    size_t length = 0;
    int failed;
    if (ctx == NULL) {
        fprintf(stderr, "%s: no context\n", label);
        return 1;
    }
    _qvx_tagsum_update(ctx, data, strlen(data));
    result = _qvx_tagsum_finalize(ctx, &length);
    failed = result == NULL || length != QVX_TAGSUM_RESULT_SIZE ||
             memcmp(result, expected, QVX_TAGSUM_RESULT_SIZE) != 0;
    _qvx_tagsum_release(ctx);
    if (failed) fprintf(stderr, "%s: wrong result\n", label);
    return failed;
}

int main(void) {
    int failures = 0;
    failures += check("RFC 4231 case 2", "Jefe", "what do ya want for nothing?", rfc4231_case2);
    failures += check("FIPS 180-2 abc", NULL, "abc", sha256_abc);
    return failures == 0 ? 0 : 1;
}
