// posestream_micro_bench: Google Benchmark measurements of the pieces of one
// frame: the pose and its packing, a console line, the trigger hand-over to
// a real worker, and the receive path of one message. Console output of the
// measured code goes to /dev/null, as in the program's usual use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "AcquisitionTrackingSimulator.h"
#include "ConsoleLine.h"
#include "MessageReader.h"
#include "PoseOracle.h"
#include "Thread.h"
#include "igtlTransformMessage.h"

namespace
{
// Sends a standard descriptor to /dev/null while a benchmark runs (the
// benchmark's own report is written after the function returns).
class DevNull
{
public:
  explicit DevNull(int descriptor) : Descriptor(descriptor)
  {
    std::fflush(nullptr);
    std::cout.flush();
    this->Saved = ::dup(descriptor);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, descriptor);
    ::close(null);
  }
  ~DevNull()
  {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(this->Saved, this->Descriptor);
    ::close(this->Saved);
  }

private:
  int Descriptor;
  int Saved;
};

// The simulator with its pose step opened up, and a public destructor.
class OpenSimulator : public AcquisitionTrackingSimulator
{
public:
  ~OpenSimulator() override {}
  using AcquisitionTrackingSimulator::GetRandomTestMatrix;
};

// The program's pose step itself: the motion model, then the pose printed
// on standard output (igtl::PrintMatrix, six lines).
void BM_ProgramPosePrinted(benchmark::State& state)
{
  DevNull null(1);
  OpenSimulator simulator;
  igtl::Matrix4x4 matrix;
  for (auto _ : state)
  {
    simulator.GetRandomTestMatrix(matrix);
    benchmark::DoNotOptimize(matrix);
  }
}
BENCHMARK(BM_ProgramPosePrinted);

// The same six pose lines, each formatted first and written with one fwrite
// and a flush, as the bare loop of the end-to-end benchmark writes them.
void BM_PoseLinesInOnePieceEach(benchmark::State& state)
{
  DevNull null(1);
  float positionAngle = 0.0f, orientationAngle = 0.0f;
  igtl::Matrix4x4 matrix;
  char line[160];
  for (auto _ : state)
  {
    PoseOracle::PoseAt(positionAngle, orientationAngle, matrix);
    positionAngle = PoseOracle::NextAngle(positionAngle, PoseOracle::POSITION_STEP);
    orientationAngle = PoseOracle::NextAngle(orientationAngle, PoseOracle::ORIENTATION_STEP);
    std::fwrite("=============\n", 1, 14, stdout);
    std::fflush(stdout);
    for (int row = 0; row < 4; ++row)
    {
      int n = std::snprintf(line, sizeof(line), "%g, %g, %g, %g\n", matrix[row][0], matrix[row][1],
                            matrix[row][2], matrix[row][3]);
      std::fwrite(line, 1, static_cast<size_t>(n), stdout);
      std::fflush(stdout);
    }
    std::fwrite("=============\n", 1, 14, stdout);
    std::fflush(stdout);
  }
}
BENCHMARK(BM_PoseLinesInOnePieceEach);

// The frame's work without the console: pose, SetMatrix and Pack.
void BM_PoseSetMatrixPack(benchmark::State& state)
{
  float positionAngle = 0.0f, orientationAngle = 0.0f;
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Tracker");
  igtl::Matrix4x4 matrix;
  for (auto _ : state)
  {
    PoseOracle::PoseAt(positionAngle, orientationAngle, matrix);
    positionAngle = PoseOracle::NextAngle(positionAngle, PoseOracle::POSITION_STEP);
    orientationAngle = PoseOracle::NextAngle(orientationAngle, PoseOracle::ORIENTATION_STEP);
    message->SetMatrix(matrix);
    message->SetDeviceName("Tracker");  // 3.0 then packs again.
    message->Pack();
    benchmark::DoNotOptimize(message->GetPackPointer());
  }
}
BENCHMARK(BM_PoseSetMatrixPack);

void BM_SetMatrixPack(benchmark::State& state)
{
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Tracker");
  igtl::Matrix4x4 matrix;
  igtl::IdentityMatrix(matrix);
  for (auto _ : state)
  {
    matrix[0][3] += 1.0f;
    message->SetMatrix(matrix);
    message->SetDeviceName("Tracker");  // 3.0 then packs again.
    message->Pack();
    benchmark::DoNotOptimize(message->GetPackPointer());
  }
}
BENCHMARK(BM_SetMatrixPack);

// One diagnostic line as the program writes it: formatted, then one write.
void BM_ConsoleLineToDevNull(benchmark::State& state)
{
  DevNull null(2);
  int slot = 0;
  for (auto _ : state)
  {
    ConsoleLine::Err() << "AcquisitionTrackingSimulator::Process(): frame in buffer #" << slot
                       << ConsoleLine::END;
    slot = (slot + 1) % 3;
  }
}
BENCHMARK(BM_ConsoleLineToDevNull);

// The same kind of line written piece by piece to the unbuffered std::cerr,
// for comparison: one write per piece.
void BM_CerrPiecesToDevNull(benchmark::State& state)
{
  DevNull null(2);
  int slot = 0;
  for (auto _ : state)
  {
    std::cerr << "Acquisition"
              << "TrackingSimulator"
              << "::Process(): "
              << "frame in buffer"
              << " #" << slot << std::endl;
    slot = (slot + 1) % 3;
  }
}
BENCHMARK(BM_CerrPiecesToDevNull);

// A worker that waits for FIFO triggers and reports each value it takes.
class EchoWorker : public Thread
{
public:
  EchoWorker() : Ready(false), Taken(0) {}

  std::atomic<bool> Ready;
  std::atomic<uint64_t> Taken;

protected:
  void Process() override
  {
    this->ResetTriggerCounter();
    this->EnableTrigger();
    this->SetTriggerMode(TRIGGER_MODE_FIFO);
    this->Ready.store(true);
    for (;;)
    {
      void* value = this->WaitForTrigger();
      if (this->IsStopRequested())
      {
        return;
      }
      this->Taken.store(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)),
                        std::memory_order_release);
    }
  }
};

// PullTrigger(void*) -> the worker's WaitForTrigger returns it -> the puller
// sees it taken: the hand-over of every frame, with its console lines.
void BM_TriggerRoundTrip(benchmark::State& state)
{
  DevNull null(2);
  EchoWorker worker;
  worker.Run();
  while (!worker.Ready.load())
  {}
  uint64_t value = 1;
  for (auto _ : state)
  {
    while (!worker.PullTrigger(reinterpret_cast<void*>(static_cast<uintptr_t>(value))))
    {}
    while (worker.Taken.load(std::memory_order_acquire) != value)
    {}
    ++value;
  }
  worker.Stop();
}
BENCHMARK(BM_TriggerRoundTrip)->UseRealTime();

// An endless stream of one packed TRANSFORM message, from memory.
class RepeatingSource : public MessageReader::Source
{
public:
  RepeatingSource()
  {
    igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
    message->SetDeviceName("Peer");
    igtl::Matrix4x4 matrix;
    igtl::IdentityMatrix(matrix);
    matrix[0][3] = 10.0f;
    message->SetMatrix(matrix);
    message->Pack();
    const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
    this->Bytes.assign(bytes, bytes + message->GetPackSize());
    this->At = 0;
  }

  int Read(void* data, int length) override
  {
    unsigned char* out = static_cast<unsigned char*>(data);
    for (int done = 0; done < length;)
    {
      int piece = static_cast<int>(this->Bytes.size() - this->At);
      piece = piece < length - done ? piece : length - done;
      std::memcpy(out + done, this->Bytes.data() + this->At, static_cast<size_t>(piece));
      done += piece;
      this->At = (this->At + static_cast<size_t>(piece)) % this->Bytes.size();
    }
    return length;
  }

private:
  std::vector<unsigned char> Bytes;
  size_t At;
};

// The receive path of one message, without a receiver.
void BM_ReceiveMessage(benchmark::State& state)
{
  RepeatingSource source;
  MessageReader reader;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(reader.ReadMessage(&source, nullptr));
  }
}
BENCHMARK(BM_ReceiveMessage);

// Hands each matrix to the simulator's SetMatrix, as the transfer thread does.
class SimulatorSink : public MessageReader::MatrixSink
{
public:
  explicit SimulatorSink(AcquisitionTrackingSimulator* simulator) : Simulator(simulator) {}
  void TakeMatrix(const float* matrix) override
  {
    float values[12];
    std::memcpy(values, matrix, sizeof(values));
    this->Simulator->SetMatrix(values);
  }

private:
  AcquisitionTrackingSimulator* Simulator;
};

// The same, handing each matrix to the simulator, which prints it.
void BM_ReceiveMessageSetMatrix(benchmark::State& state)
{
  DevNull null(2);
  RepeatingSource source;
  MessageReader reader;
  OpenSimulator simulator;
  SimulatorSink sink(&simulator);
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(reader.ReadMessage(&source, &sink));
  }
}
BENCHMARK(BM_ReceiveMessageSetMatrix);
}  // namespace

BENCHMARK_MAIN();
