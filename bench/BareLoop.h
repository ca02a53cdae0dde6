// BareLoop: a reference of the program's per-frame work, the least that it
// can cost on this machine, run under the same conditions as the program.
// One thread computes the pose, prints it and writes the same console lines
// to the same standard streams, packs the message and hands the slot number
// to a second thread through a mutex-guarded ring of 256 slots (a full ring
// drops the frame, as the program's trigger does); the second thread writes
// its lines, copies the packed bytes and sends them to the peer in one call.
// Every line other than the pose is formatted first and written with one
// call. The pose is printed in one of two ways:
// - through igtl::PrintMatrix, as the program must print it: the floor of
//   the specified work;
// - as six lines of one piece each: the floor of the bytes.
// Threads: the main thread calls Run; Run starts and joins the two others.
#ifndef POSESTREAM_BENCH_BARELOOP_H_
#define POSESTREAM_BENCH_BARELOOP_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "RunLog.h"
#include "igtlTransformMessage.h"

class BareLoop
{
public:
  enum PoseOutput { POSE_PRINT_MATRIX, POSE_ONE_PIECE };

  // Listens on the port, takes one peer, then runs the frame work at the
  // rate's interval until runTimeMs have passed since its start or SIGUSR1
  // has come (blocked by the caller). Returns the exit status.
  static int Run(RunLog* log, int runTimeMs, float framesPerSecond, int port, PoseOutput pose);

private:
  enum { RING_SLOTS = 256, FRAME_SLOTS = 3, PACKED_SIZE = 106 };

  BareLoop(RunLog* log, int intervalMs, int listener, PoseOutput pose);
  void RunUntil(uint64_t endNs);
  void Produce();
  void Consume(uint64_t endNs);
  void PrintPose(igtl::Matrix4x4& matrix);

  RunLog* Log;
  const int IntervalMs;
  const int Listener;
  const PoseOutput Pose;
  // Written by the consumer once; read by the main thread to end a send.
  std::atomic<int> Peer;
  std::atomic<bool> Connected;

  std::mutex FrameLock;
  // Guarded by FrameLock: the one message, repacked for every frame.
  igtl::TransformMessage::Pointer Message;

  std::mutex QueueLock;
  std::condition_variable QueueReady;
  // Guarded by QueueLock (Stop is also read without it by the producer).
  std::atomic<bool> Stop;
  int Ring[RING_SLOTS];
  int ReadIndex;
  int WriteIndex;
  bool ConsumerWaiting;
};

#endif  // POSESTREAM_BENCH_BARELOOP_H_
