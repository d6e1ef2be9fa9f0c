// The moment by which the request an operator process serves must be
// answered. TransformationManager sets it when a request begins and clears
// it when the request ends; work that a page hands to a child process (an
// SVG drawing) is ended there, so that the child neither outlives the page
// nor holds the worker that serves the next one.
//
// An operator process serves one request at a time, so the deadline is the
// process's, like its locale.
#pragma once

#include <chrono>

namespace request_deadline {

// The request must be answered within `left` from now.
void set(std::chrono::milliseconds left);
// No request is in progress, or it has no time-out.
void clear();
// Milliseconds left: -1 without a deadline, 0 once it has passed.
long long remainingMs();

}  // namespace request_deadline
