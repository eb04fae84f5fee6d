// The hand-over of a task's data between the main thread and a worker.
// GLib passes a GTask's data on, and brings its end back, under locks of its
// own that ThreadSanitizer cannot see; a release where one side lets go of
// the data and an acquire where the other takes it make the hand-over plain
// to it, and to a reader of the code.
#pragma once

#include <atomic>

struct Handover {
    std::atomic<unsigned> turns{0};
};

// Everything written to the data before this is the other side's.
inline void let_go_of(Handover *handover)
{
    handover->turns.fetch_add(1, std::memory_order_release);
}

// Everything the other side wrote before it let go is seen from here on.
inline void take_over(Handover *handover)
{
    handover->turns.load(std::memory_order_acquire);
}
