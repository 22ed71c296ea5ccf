// Output held back until its turn. A search run on a worker thread records
// what it would write; the writer replays it in the order of the one-thread
// run. What is held is bounded: a worker waits when its search holds too much
// and the writer has not reached it, and no new search starts while the
// output held in all is over a fixed cap.
#pragma once

#include <cstddef>
#include <vector>

struct held_output {
    std::vector<unsigned char> filling;  // the worker's own, not yet handed over
    // The rest is shared under the hold's lock.
    std::vector<std::vector<unsigned char>> handed;
    std::size_t handed_bytes = 0;
    bool finished = false;
    bool reached = false;  // the writer is at it: hand over, never wait
};

// Worker side. Hands the filled bytes over once they are many; may wait
// until the writer reaches this output.
void held_maybe_hand_over(held_output& held);
// Hands over what is left and marks the output finished.
void held_finish(held_output& held);
// Waits while the output held by every search together is over the cap.
void held_wait_for_room();

// Writer side: the next handed block, waiting for it; false once the output
// is finished and nothing is left. Marks the output reached.
bool held_take(held_output& held, std::vector<unsigned char>& block);
