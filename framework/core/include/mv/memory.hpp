#pragma once

// Giving memory back to the system once a large piece of work let go of it.

namespace mv {

// The allocator keeps what is freed for later use, in the heaps of the
// threads that allocated it: after a hand-over of a million links nearly a
// gigabyte would stay with the process for the rest of its run. This gives
// what is free in every heap back to the system. It costs in proportion to
// the heaps and holds each heap's lock while it works on it, so it belongs
// on a worker, after a large piece of work has let go of its memory.
void give_back_memory() noexcept;

}  // namespace mv
