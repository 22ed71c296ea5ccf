// The ledger of what is taken ahead of the writer. Whatever a worker, or
// the writer helping as one, takes for a unit before the writer reaches it
// is claimed here first, and given back here when the unit is handed over,
// whoever took it: so each budget is one number in one place, and a kind of
// resource more is one line of the table below.
//
//   what          budget                              claimed             given back
//   units         units_ahead_per_worker a worker,    as a unit is taken  at the writer's hand-back
//                 as many again for the writer
//   held bytes    held_cap_bytes in all; a unit       as a unit's output  as the writer has written
//                 starts only while half is free      grows               each block
//   descriptors   what the limit leaves beside the    by a step, before   at the step's end; a kept
//                 writer's reserve (and its way)      it opens anything   file's as it is closed
//   listings      listings_ahead_bytes                by a step that      at the writer's hand-back
//                                                     lists a directory
//   read buffers  one a unit running                  by a step, before   at the step's end
//                                                     it reads
//
// Outside it, since no unit holds them: the held buffers the writer is done
// with, kept for the next units (held_output's kept_held, at most half the
// held cap), and the read buffers between units (the pool below).
//
// The engine opens a unit's account as it runs it (begin_unit, on the
// thread that runs it) and settles it twice: what only the step used at its
// end (end_step), what stays until the writer reaches the unit at the
// hand-back (hand_back_unit). A step that cannot claim what it needs stops
// its unit, and the writer runs the rest as one thread would: a budget can
// slow a run down but never change its output. Every claim is a short
// atomic step, none on the path of a byte or a hit; the read buffers' pool
// takes its lock as a unit's buffer is lent and given back, and room_lock is
// taken only where held bytes cross half the cap.
#pragma once

#include <cstddef>
#include <cstdint>

// What a unit holds of the ledger until the writer hands it back: kept in
// the unit's slot, written by the thread that runs the unit, read by the
// writer after the unit finished (the held output's 'finished' publishes it).
struct unit_claims {
    std::int64_t listing_bytes = 0;
};

// Units, budgeted by the workers running (the engine's count). Under the
// engine's queue_lock: whether a unit may be taken now, and the taking.
// hand_back_unit: by the writer, the unit's slot and what it claimed given
// back; true when that leaves half of the budget free again (the engine then
// wakes the workers it held back).
bool unit_room(int workers);
void claim_unit();
bool hand_back_unit(unit_claims& claims, int workers);
// The thread runs a unit (a worker, or the writer helping): what its step
// claims is the unit's. end_step: the step is over, and what only it used
// (descriptors, the read buffer) is given back.
void begin_unit(unit_claims& claims);
void end_step();

// Held bytes: the room every unit's held output takes (engine/held_output.h),
// never more than this in all ...
inline constexpr std::size_t held_cap_bytes = 4 * 1024 * 1024;
// ... claimed before a buffer grows (false where it would pass the cap) and
// given back by the writer once it has written the block (a worker waiting
// for room may then start). add_held_bytes: room taken already (a vector
// that rounds its room up), counted without a check.
bool claim_held_bytes(std::size_t bytes);
void add_held_bytes(std::size_t bytes);
void give_back_held_bytes(std::size_t bytes);
// Whether a unit may start (no more than half the cap taken), and the wait
// for that (a worker's; the writer never waits for room it alone gives back).
bool room_to_start();
void wait_for_room_to_start();

// Descriptors. A step claims them before it opens anything: true when it may
// hold up to descriptors_per_worker while the unit runs; false means the
// unit is the writer's. keep_descriptor: one of the unit's stays open with
// the thread after the step (a large file it searches again in its next
// units), claimed until give_back_kept_descriptor.
inline constexpr int descriptors_per_worker = 3;
bool claim_descriptors();
void keep_descriptor();
void give_back_kept_descriptor();
// The split of what the descriptor limit leaves beside those open now and
// the writer's reserve. At the workers' start: all of it for the units ahead.
// At a walk's start: half for the writer's way (at most most_levels levels
// held open, one at least), the rest for the units ahead; returns the way's.
void share_descriptors_at_start();
int share_descriptors_with_way(int most_levels);
// Whether the split lets any unit claim descriptors at all.
bool workers_may_open();

// Listings made ahead of the writer, by their size: false when the budget is
// spent. give_back_listing: the running unit's listing failed or was dropped.
bool claim_listing(std::int64_t bytes);
void give_back_listing();

// A read buffer: 'size' bytes, the bytes from zero_from on known to be zero
// (kept up by its reader, and kept with the buffer from unit to unit).
struct chunk_buffer {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t zero_from = 0;
};
// The running unit's read buffer, 'size' bytes aligned to 'align', zeroed
// when new, lent until the step ends; null when no memory. The same buffer
// for every claim of a step.
chunk_buffer* claim_read_buffer(std::size_t size, std::size_t align);

// Test hooks: what is claimed now, and the budgets.
std::size_t units_ahead_now();
std::size_t units_ahead_most(int workers);
std::size_t held_bytes_now();
int descriptors_claimed_now();
void set_descriptors_for_tests(int most);
std::int64_t listings_now();
inline constexpr std::int64_t listings_ahead_bytes = 8 * 1024 * 1024;
int read_buffers_lent_now();
int read_buffers_made();
