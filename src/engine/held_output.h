// Output held back until its turn. A unit of work run on a worker records
// what it would write; the writer replays it in the order of the one-thread
// run. Every held output is bounded, whether the writer has reached it or
// not, running or finished: a worker whose unit holds more than
// held_limit_bytes waits until the writer has taken some out; what all units
// together hold (the room their buffers take, claimed from the ledger as a
// buffer grows and given back once the writer has written the blocks) never
// passes held_cap_bytes: a unit that would pass it stops there (held_append
// throws bad_alloc, as when memory runs out) and the writer goes on from
// that point itself; and no worker (nor the writer, helping) takes a new
// unit while more than half the cap is taken (engine/ledger.h), so that the
// units running seldom meet it. Buffers the writer is done with are kept for
// the next units, up to half the cap besides it, claimed again as they are
// taken.
#pragma once

#include "engine/ledger.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

// The bytes of held output. Context lines are rendered straight into them,
// so the room a line may take is added without zeroing bytes about to be
// written over: a vector whose new elements are left as they are.
template <class T>
struct unfilled_allocator {
    using value_type = T;
    unfilled_allocator() = default;
    template <class U>
    unfilled_allocator(const unfilled_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* at, std::size_t n) noexcept { std::allocator<T>().deallocate(at, n); }
    template <class U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const unfilled_allocator&, const unfilled_allocator&) { return true; }
};
using held_bytes = std::vector<unsigned char, unfilled_allocator<unsigned char>>;

// A worker hands its bytes over about this many at a time ...
inline constexpr std::size_t hand_over_bytes = 64 * 1024;
// ... held in pieces of this room, each entry whole in one piece (a context
// line as the console shows it, with its marks, is the largest): a full
// piece is sealed and the next begun, so that no byte is copied again
// between its rendering and the writer's write, and a unit's room is never
// much more than what it holds ...
inline constexpr std::size_t largest_entry_bytes = 1024;
inline constexpr std::size_t piece_room_bytes = 16 * 1024;
// ... and holds at most this much handed over and not yet written (more than
// a unit of context lines mostly holds, so that its worker seldom waits); all
// units together hold no more than the ledger's held_cap_bytes.
inline constexpr std::size_t held_limit_bytes = 1024 * 1024;

// Where the writer goes on in a unit: at its start (nobody ran any of it,
// or a worker stopped before it did anything), or at a point a worker
// reached before it stopped (it ran short of a descriptor or of memory, or
// met what only the writer may do): the unit's own numbering of its items
// (files, chunks), and how much of that item's output is already held.
struct held_resume {
    bool at_start = true;  // the whole unit is the writer's; the rest means nothing then
    std::size_t item = 0;
    // The item's hits held: those at or before this place in the file
    // (1-based; 0: none). A place, not a count, so that a file changed
    // since shows no hit twice.
    std::uint64_t hits_through = 0;
    bool header = false;  // the item's header already held
};

// The point a worker reached in a unit, item by item.
inline held_resume resume_at(std::size_t item, std::uint64_t hits_through = 0, bool header = false)
{
    return held_resume{false, item, hits_through, header};
}

struct held_output {
    // The worker's while it runs; the writer's once 'finished' is set (a
    // sequentially consistent store by the worker: it also orders the
    // worker's look at writer_waits_on after it), like those below.
    held_bytes filling;              // the piece being filled
    std::vector<held_bytes> sealed;  // full pieces not handed over yet, oldest first
    std::size_t sealed_bytes = 0;
    // Raised as a full piece is sealed: nothing held before is in the
    // filling then.
    std::size_t piece = 0;
    bool stopped = false;  // the rest of the unit, from 'resume' on, is the writer's
    held_resume resume;
    bool lane_ends = false;  // the unit found that its lane needs no unit after it
    std::atomic<bool> finished{false};
    std::atomic<bool> handed_any{false};  // blocks went over before the end
    bool writer_own = false;  // held by the writer while it helps: never waits for itself
    // Under the hold's lock.
    std::vector<held_bytes> handed;
    std::size_t handed_bytes = 0;
    bool worker_waits = false;  // its worker waits for the writer to take some out
};

// Worker side. Appends bytes to the unit's output; throws bad_alloc where
// the room they need would pass held_cap_bytes in all, or cannot be had.
void held_append(held_output& held, const unsigned char* bytes, std::size_t n);
// Room for up to n bytes (at most largest_entry_bytes) at the end of the
// unit's output, to be written in place: where it begins in held_unhanded,
// which may be a new piece. held_close then ends the piece at 'end', within
// that room. Throws as held_append, leaving the output as it was.
std::size_t held_open(held_output& held, std::size_t n);
void held_close(held_output& held, std::size_t end);
// Worker side: the bytes of the piece being filled (held.piece tells which),
// still the step's own: it may read back and amend an entry it wrote among
// them (a run of lines that grows keeps its head up to date), or write into
// the room it opened. Valid until the next append or open.
// Performance-critical: once a hit.
inline std::span<unsigned char> held_unhanded(held_output& held)
{
    return held.filling;
}
// Hands the filled bytes over once they are many; waits while the unit holds
// more than held_limit_bytes.
void held_maybe_hand_over(held_output& held);
// Hands over what is left and marks the output finished, waking the writer
// where it waits for it.
void held_finish(held_output& held);
// Whether the writer waits for this output to change (for tests).
bool held_writer_waits_for(const held_output& held);

// Writer side: whether held_take would return at once.
bool held_ready(const held_output& held);
// Writer side: the next blocks, waiting for them: what was handed over
// since the last take, or once the output is finished all that is left,
// each a piece as its worker filled it, in order; false once the output is
// finished and nothing is left. The blocks' room stays claimed until the
// writer has written them (held_written, which gives it back).
bool held_take(held_output& held, std::vector<held_bytes>& blocks);
void held_written(std::vector<held_bytes>& blocks);
