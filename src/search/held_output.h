// Output held back until its turn. A search run on a worker thread records
// what it would write; the writer replays it in the order of the one-thread
// run. What is held is bounded: a worker waits when its search holds too much
// and the writer has not reached it, and no new search starts while the
// output held in all is over a fixed cap.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// Most searches hold a few bytes and hand nothing over before they finish:
// for those the writer takes the bytes without a lock once 'finished' is set.
struct held_output {
    std::vector<unsigned char> filling;  // the worker's, the writer's once finished
    std::atomic<bool> finished{false};
    std::atomic<bool> handed_any{false};  // blocks went over before the end
    bool out_of_memory = false;  // the search could not hold its output: set before finishing
    // Shared under the hold's lock.
    std::vector<std::vector<unsigned char>> handed;
    std::size_t handed_bytes = 0;
    bool reached = false;  // the writer is at it: hand over, never wait
    bool worker_waits = false;  // its worker waits for the writer to reach it
};

// Worker side. Hands the filled bytes over once they are many; may wait
// until the writer reaches this output.
void held_maybe_hand_over(held_output& held);
// Hands over what is left and marks the output finished. Without wake, a
// writer waiting for it is left asleep: the caller finishes more and wakes it
// with the last.
void held_finish(held_output& held, bool wake = true);
// Waits while the output held by every search together is over the cap.
void held_wait_for_room();

// Writer side: whether held_take would return at once.
bool held_ready(const held_output& held);
// Writer side: the next handed block, waiting for it; false once the output
// is finished and nothing is left. Marks the output reached.
bool held_take(held_output& held, std::vector<unsigned char>& block);
