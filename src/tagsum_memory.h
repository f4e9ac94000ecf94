// Inside the hashing module, for tagsum's key sources and check mode as well:
// the module's one allocator (the seam a test build hands to the test's hook,
// so a test sees every block come back and whether it was wiped), its one
// wipe and its one comparison of secrets. Not
// part of the library's interface: the shared library does not export these
// (hidden visibility), and tagsum links the module's objects into itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::tagsum_internal {

// malloc and free in the shipped module; null with errno set when memory runs out.
//
// The rule that makes the wipe worth anything: bytes that stand in for the
// key (the key itself, K xor ipad, K xor opad, the chaining words of a keyed
// context) live only in memory from allocate(), and go back through release()
// after wipe(); never in a local array, which nothing wipes and no test sees.
void* allocate(std::size_t size);
void release(void* memory);

// Overwrites `size` bytes with zeros through stores the optimizer cannot
// drop, though the memory is freed or goes out of scope right after.
void wipe(void* memory, std::size_t size);

// True when the `size` bytes at `a` and `b` are the same, in a time that
// depends only on `size`: no branch and no early exit on any byte.
bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

}  // namespace qvx::tagsum_internal
