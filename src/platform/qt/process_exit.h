#pragma once

// How the program ends after its event loop.

namespace tessavo::platform {

// Runs the clean-ups of a normal exit (the temporary model files are deleted), flushes the
// standard streams and ends the process with `code`. Static destructors do not run: threads may
// still be going (the warm-up, detections, a run that outlasted the close, update checks), and
// the exit neither waits for them nor destroys what they use under them.
[[noreturn]] void end_process(int code);

}  // namespace tessavo::platform
