// The file engine of tagsum: hashes operands under one key and hands each
// result to the caller in operand order. The engine pulls its operands from
// the caller one at a time, so a listing or a tree is read while its files
// are hashed and memory does not grow with their number. The command line
// decides what a result means (a listing line, a check line, a message);
// the engine decides only how inputs are read and hashed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorvex/tagsum.h"

namespace tagsum_engine {

using result_bytes = std::array<std::uint8_t, QVX_TAGSUM_RESULT_SIZE>;

// What the engine does with an operand.
enum class operand_kind {
    file,            // open `name` and hash what it holds
    standard_input,  // hash standard input; `name` is what messages call it
    note,            // read nothing: delivered in its place as it came (a
                     // malformed listing line, the end of a listing, a
                     // listing that could not be opened or read)
};

// One operand, as the source fills it in. The engine copies all of it,
// `name`'s bytes included, before the source is called again, so the source
// may reuse its storage at once. Everything but `kind` and `name` is the
// caller's own and comes back unchanged with the result: a listing's
// expected tag, a line number, an error number, what a note says.
struct operand {
    operand_kind kind = operand_kind::file;
    std::string_view name{};     // never holds a zero byte for a file
    result_bytes expected{};     // the caller's: a listing's tag
    std::uint64_t number = 0;    // the caller's: a line or error number
    int note = 0;                // the caller's: what a note is about, or where a file came from
    // A file a walk found: opened relative to this descriptor of its
    // directory, which the caller keeps open until the result is delivered,
    // by the end of `name` from `name_offset` on, without following a link
    // and without waiting; it is read only when it is then a regular file.
    // -1: `name` is opened as it is.
    int directory = -1;
    std::size_t name_offset = 0;
};

enum class failure {
    none,
    cant_open,      // open failed; error_number says why
    not_regular,    // a file a walk found was no regular file when it was opened: not read
    cant_read,      // a read failed part way; error_number says why
    cant_allocate,  // _qvx_tagsum_new returned null
    cant_finish,    // _qvx_tagsum_finalize returned null
};

struct result {
    std::size_t index;     // position of the operand among those pulled, from 0
    const operand& input;  // the engine's copy; valid only during the delivery
    failure what;          // always none for a note
    int error_number;      // errno at the failure, 0 when what == failure::none
    result_bytes tag;      // valid for a file or standard input when what == failure::none
};

struct settings {
    const std::uint8_t* key;  // never null for HMAC; the key bytes are not copied past the run
    std::size_t key_length;
    unsigned jobs;            // files in flight (open and in progress) at most; 0 picks the default,
                              // four per CPU this process may use; the hashing threads are one per CPU
                              // whatever it is, and fewer files are in flight when the descriptor
                              // limit leaves less room
    std::atomic<std::uint64_t>* bytes_hashed = nullptr;  // when not null, every byte hashed is added
                                                         // to it as it goes, for a progress display
};

// What the source says when the engine asks it for the next operand.
enum class pull {
    operand,      // `out` holds the next operand
    would_block,  // only asked without may_block: the next operand needs a
                  // slow input (a pipe, a terminal) that has nothing yet
    end,          // no more operands; the source is not called again
};

// The caller's side of a run. Every function is called on the thread that
// called hash_all, never two at once, and never with a lock of the engine
// held.
struct caller {
    void* context;
    // Fills `out` with the next operand. Without `may_block` a source whose
    // input has nothing ready returns pull::would_block; the engine then
    // delivers every result before, and asks again with `may_block`, so
    // whatever waits on those results is never kept waiting by them. A
    // source's own trouble (a listing that cannot be opened or read) is a
    // note among its operands, so that it is reported in its place.
    pull (*next)(void* context, bool may_block, operand& out);
    // Receives each result, strictly in operand order. Returns false to end
    // the run at once: no later operand is delivered or pulled, and reading
    // and hashing stop as soon as they can.
    bool (*deliver)(void* context, const result& outcome);
    // Called, when not null, with every earlier result delivered, before the
    // engine reads an input that may wait for another process (a FIFO, a
    // terminal, a socket, a character device, standard input; such inputs
    // are opened without waiting), and before it lets the source wait, so
    // that the caller can write out what it holds. Returns false to end the
    // run.
    bool (*flush)(void* context);
    // Called, when not null, when a file cannot be opened for want of a
    // descriptor and no input of the run holds one that its end would give
    // back: the source gives back one it holds, if it can do so at once
    // without waiting on anyone (a listing on a regular file, read to its
    // end into memory and closed), and returns true; the open is then tried
    // again. False when it holds none it can give back: the shortage is then
    // the file's failure. Operands pulled before stay as they were.
    bool (*give_back_descriptor)(void* context);
};

// Pulls operands until the source ends and delivers one result for each, in
// order, until the last one or until a delivery or a flush returns false.
// Returns true when every operand was delivered. Never fails on its own:
// when threads or buffers cannot be had, it goes on with fewer threads, or
// one file at a time from a buffer of its own; an open that runs short of
// descriptors waits for another file to close, or for the source to give
// one back. An exception thrown by one of the caller's functions
// (std::bad_alloc) passes through once every thread of the run has been
// stopped and joined; the engine's own allocations throw std::bad_alloc in
// the same way.
bool hash_all(const settings& run, const caller& with);

}  // namespace tagsum_engine
