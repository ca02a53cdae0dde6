// BenchPeer: the reading peer of the end-to-end benchmark, on 127.0.0.1. It
// reads the TRANSFORM messages that the program (or the bare loop) sends,
// checks every one (version 1, type TRANSFORM, device "Tracker", body size
// 48, time stamp 0, CRC-64 of the body), counts them and, when asked, keeps
// the time at which each arrived and the position it carries, and the
// bytes of the first messages. It can also
// send a TRANSFORM back for each message it reads, or connect and never read.
// Threads: the controlling thread sets it up, starts and stops it; its own
// reading thread does the rest; the counters may be read from any thread.
#ifndef POSESTREAM_BENCH_BENCHPEER_H_
#define POSESTREAM_BENCH_BENCHPEER_H_

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BenchPeer
{
public:
  struct Arrival
  {
    uint64_t Ns;  // when the read that completed the message returned
    float X;
    float Y;
  };

  BenchPeer();
  ~BenchPeer();

  // Before Start: keep up to capacity arrivals; send one TRANSFORM back for
  // each message read; or never read at all.
  void KeepArrivals(size_t capacity);
  // Keep the bytes of the first `messages` messages, one after the other.
  void KeepBytes(size_t messages);
  void EchoEachMessage() { this->Echo = true; }
  void NeverRead() { this->Reading = false; }

  // Connects to the port (retrying until the deadline), or accepts one
  // client on a listening socket that the caller owns.
  bool Connect(int port, double timeoutSeconds);
  bool Accept(int listener, double timeoutSeconds);

  void Start();
  // Closes the connection and ends the reading thread.
  void Stop();

  // Any thread.
  uint64_t Messages() const { return this->MessageCount.load(std::memory_order_acquire); }
  uint64_t Invalid() const { return this->InvalidCount.load(std::memory_order_acquire); }
  uint64_t Echoed() const { return this->EchoCount.load(std::memory_order_acquire); }
  // After Stop.
  const std::vector<Arrival>& Arrivals() const { return this->Kept; }
  const std::vector<unsigned char>& KeptBytes() const { return this->Bytes; }

private:
  BenchPeer(const BenchPeer&);
  BenchPeer& operator=(const BenchPeer&);

  void ReadLoop();
  bool Check(const unsigned char* message) const;

  int Socket;
  bool Echo;
  bool Reading;
  size_t Capacity;
  std::vector<Arrival> Kept;
  size_t BytesCapacity;
  std::vector<unsigned char> Bytes;
  std::vector<unsigned char> EchoBytes;
  std::atomic<uint64_t> MessageCount;
  std::atomic<uint64_t> InvalidCount;
  std::atomic<uint64_t> EchoCount;
  std::thread Reader;
};

#endif  // POSESTREAM_BENCH_BENCHPEER_H_
