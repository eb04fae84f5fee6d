// Work that runs on a thread of its own and comes back to the main loop:
// how PLAY's worker, which lives as long as the noise, hands its end and
// its news to the thread that runs the default GLib main context.
#pragma once

typedef void (*WorkFn)(void *data);

// Runs work(data) on a new thread. Once it has returned, the thread is
// joined and done(data) is called on the default main context's thread.
// Returns false, with nothing started, when the system cannot start a
// thread; the caller decides whether to do the work itself.
bool start_work(WorkFn work, WorkFn done, void *data);

// Calls done(data) soon from the default main context: for work that ran
// on the caller's own thread, so that its end arrives the way it always
// does. Any thread.
void hand_back(WorkFn done, void *data);
