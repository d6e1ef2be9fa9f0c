// The daemon's heap settings, applied once at start-up before any process
// is forked, so every operator process inherits them.
#pragma once

// Keeps freed memory at the top of the heap for the next message instead
// of handing it back to the kernel after each one.
void tune_heap();
