/* SHA-256 and HMAC-SHA-256 (RFC 2104) behind a small C interface, usable from
 * C and C++. A context is created with a key (HMAC) or without one (plain
 * SHA-256), fed any number of times, finalized, and released by its owner. */
#ifndef QUORVEX_TAGSUM_H
#define QUORVEX_TAGSUM_H

#include <stddef.h>
#include <stdint.h>

/* Exported even when the library is built with hidden visibility by default. */
#if defined(__GNUC__) || defined(__clang__)
#define QVX_TAGSUM_API __attribute__((visibility("default")))
#else
#define QVX_TAGSUM_API
#endif

/* The size in bytes of every result. */
#define QVX_TAGSUM_RESULT_SIZE 32

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque; only pointers to it cross the interface. */
typedef struct tagsum_ctx tagsum_ctx;

/* The interface names are fixed; the leading underscore is deliberate. */
/* NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

/* New context owned by the caller; a null key (any keylen) means plain SHA-256,
 * a non-null key of keylen bytes (0 allowed) means HMAC. Null when memory runs out. */
QVX_TAGSUM_API tagsum_ctx* _qvx_tagsum_new(const void* key, size_t keylen);

/* Feeds len bytes; a null data pointer is only a flush request. Ignored once finalized. */
QVX_TAGSUM_API void _qvx_tagsum_update(tagsum_ctx* ctx, const void* data, size_t len);

/* Pointer to the 32-byte result inside ctx, valid until release; the same result on
 * every call. Stores 32 in *len unless len is null. Null when memory runs out: ctx
 * stays open, still owned by the caller, and *len is not written. */
QVX_TAGSUM_API const uint8_t* _qvx_tagsum_finalize(tagsum_ctx* ctx, size_t* len);

/* Wipes the key material and frees ctx; a null ctx is ignored. */
QVX_TAGSUM_API void _qvx_tagsum_release(tagsum_ctx* ctx);

/* Result of the whole file (key as for _qvx_tagsum_new) copied into result,
 * which holds resultsize bytes: returns 32, or -1 with errno set by the failing
 * call (EINVAL when resultsize is below 32). Allocates nothing that outlives it. */
QVX_TAGSUM_API int _qvx_tagsum_file(uint8_t* result, size_t resultsize, const char* filename,
                                    const void* key, size_t keylen);

/* NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_TAGSUM_H */
