/* WallClockStepShared: the record that the wall-clock shim (WallClockStep.c,
 * loaded into the program with LD_PRELOAD) shares with the test through a
 * file. The test writes the offset; the shim sets Loaded once it has mapped
 * the record. Both sides use atomic loads and stores on the fields.
 * Threads: the test's thread writes; every thread of the program reads. */
#ifndef POSESTREAM_TESTS_CLOCK_SHIM_WALLCLOCKSTEP_H_
#define POSESTREAM_TESTS_CLOCK_SHIM_WALLCLOCKSTEP_H_

#define WALL_CLOCK_STEP_FILE_VARIABLE "POSESTREAM_WALL_CLOCK_STEP_FILE"

typedef struct
{
  long long OffsetNanoseconds; /* added to every reading of the wall clock */
  int Loaded;                  /* 1 once the shim in the program has mapped this */
} WallClockStepShared;

#endif /* POSESTREAM_TESTS_CLOCK_SHIM_WALLCLOCKSTEP_H_ */
