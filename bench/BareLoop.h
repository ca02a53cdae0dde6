// BareLoop: the floor of the program's work, the least that it can cost on
// this machine, run under the same conditions as the program. It does the
// program's work and no more: the same poses from the program's own motion
// (AcquisitionTrackingSimulator::NextPose), the same bytes on standard output
// and on the wire, the same lines on standard error, each written with one
// plain write (the pose too: its six lines in one). Two threads, with the
// simplest hand-off: the producer computes, prints and packs each pose and,
// once a peer is connected, copies the packed bytes into the one slot and
// counts a frame pending (up to 255, as the program's trigger FIFO; a full
// count drops the frame); the sender takes the pending frame's bytes, writes
// its lines and sends the message with one call.
// Threads: the main thread calls Run; Run starts and joins the two others.
#ifndef POSESTREAM_BENCH_BARELOOP_H_
#define POSESTREAM_BENCH_BARELOOP_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "RunLog.h"
#include "igtlMath.h"

class BareLoop
{
public:
  // Listens on the port, takes one peer, then runs the frame work at the
  // rate's interval until runTimeMs have passed since its start or SIGUSR1
  // has come (blocked by the caller). Returns the exit status.
  static int Run(RunLog* log, int runTimeMs, float framesPerSecond, int port);

  // The pose's six lines as the program prints them (igtl::PrintMatrix
  // through std::cout: each float as %g of its double) into text; returns
  // their length, or -1 when they do not fit.
  static int FormatPose(const igtl::Matrix4x4& matrix, char* text, size_t size);
  enum { POSE_TEXT = 512 };

private:
  enum { MOST_PENDING = 255, FRAME_SLOTS = 3, PACKED_SIZE = 106 };

  BareLoop(RunLog* log, int intervalMs, int listener, int port);
  void RunUntil(uint64_t endNs);
  void Produce();
  void Send(uint64_t endNs);

  RunLog* Log;
  const int IntervalMs;
  const int Listener;
  const int Port;
  // Written by the sender once; read by the main thread to end a send.
  std::atomic<int> Peer;
  // Set by the sender once the peer is there: frames are handed over.
  std::atomic<bool> Connected;
  // Read by the producer for every frame, set under HandOff by the main
  // thread.
  std::atomic<bool> Stop;

  std::mutex HandOff;
  std::condition_variable FramePending;
  // Guarded by HandOff: the bytes of the latest frame handed over, the
  // frames pending, and whether the sender waits for one.
  unsigned char Packed[PACKED_SIZE];
  int Pending;
  bool SenderWaiting;
};

#endif  // POSESTREAM_BENCH_BARELOOP_H_
