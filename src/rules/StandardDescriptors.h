// Descriptors 0, 1 and 2 for a program that was started with one of them
// closed (`quarnel-cli path HOST >&-`): without this, the next descriptor the
// program opens takes that number, and its rows, notes or a prober's socket
// end up in each other.
#pragma once

namespace quarnel {

// Opens /dev/null on each of 0, 1 and 2 that is closed; those that are open
// stay as they are. Each is opened the wrong way round (0 for writing, 1 and
// 2 for reading), so that using it fails as it did while it was closed
// (EBADF): rows that go nowhere are still a write error. False where
// /dev/null cannot be opened (and so one of them stays closed). Call it
// first thing in main, before anything opens a descriptor.
bool OpenClosedStandardDescriptors();

}  // namespace quarnel
