// The child modes of the end-to-end benchmark: the benchmark build of the
// program (the program's own run sequence, with a run time that the
// benchmark chooses and a clock on its standard output that stamps each pose
// as the simulator prints it) and the bare loop of the same per-frame work.
// Threads: the child's main thread calls one of them once.
#ifndef POSESTREAM_BENCH_PROGRAMMODE_H_
#define POSESTREAM_BENCH_PROGRAMMODE_H_

#include "RunLog.h"

// argv holds the program's own command line (argv[0] its path). Returns the
// exit status of the run sequence.
int RunProgramMode(RunLog* log, int runTimeMs, int argc, char** argv);

// The bare loop: listens on the port, takes one peer, then runs the frame
// work at the rate's interval until runTimeMs have passed since its start.
int RunBareMode(RunLog* log, int runTimeMs, float framesPerSecond, int port);

#endif  // POSESTREAM_BENCH_PROGRAMMODE_H_
