// Inside the hashing module, for tagsum's key sources as well: the module's
// one allocator (the seam a test build hands to the test's hook, so a test
// sees every block come back and whether it was wiped) and its one wipe. Not
// part of the library's interface: the shared library does not export these
// (hidden visibility), and tagsum links the module's objects into itself.
#pragma once

#include <cstddef>

namespace qvx::tagsum_internal {

// malloc and free in the shipped module; null with errno set when memory runs out.
void* allocate(std::size_t size);
void release(void* memory);

// Overwrites `size` bytes with zeros through stores the optimizer cannot
// drop, though the memory is freed or goes out of scope right after.
void wipe(void* memory, std::size_t size);

}  // namespace qvx::tagsum_internal
