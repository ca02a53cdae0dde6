// TestPeer: the other end of an end-to-end test's OpenIGTLink connection, on
// 127.0.0.1. It connects to the program (or accepts it), reads whole messages
// with deadlines through CheckedReader, and sends well-formed or hostile
// bytes built with WireBytes.
// Threads: one test thread per peer.
#ifndef POSESTREAM_TESTS_SUPPORT_TESTPEER_H_
#define POSESTREAM_TESTS_SUPPORT_TESTPEER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "CheckedReader.h"

class TestPeer
{
public:
  TestPeer();
  ~TestPeer();

  // Client side: connects to the port, retrying until the deadline.
  bool Connect(int port, double timeoutSeconds);
  // Server side: listens on the port (SO_REUSEADDR), then accepts one client.
  bool Listen(int port);
  bool Accept(double timeoutSeconds);
  // Accepts and closes at once (a server that refuses to talk).
  int ListenDescriptor() const { return this->Listener; }

  // One message as received: its header fields, whether its CRC is right,
  // its matrix and its bytes.
  typedef CheckedReader::Message Message;
  // Reads one whole message; false on a deadline, a close or an error.
  bool ReadMessage(Message* message, double timeoutSeconds);
  // The descriptor of the connection (-1 when there is none).
  int Descriptor() const { return this->Socket; }

  // Raw bytes as they come: the number read (at most length), 0 when the
  // other side has closed, -1 on a deadline or an error.
  int ReceiveSome(void* data, size_t length, double timeoutSeconds);

  // Reads and drops whatever arrives until the other end closes the
  // connection (end of stream or reset); false on the deadline.
  bool WaitForClose(double timeoutSeconds);

  bool SendBytes(const void* data, size_t length);
  // A TRANSFORM message packed by the library (version 1, CRC set).
  bool SendTransform(const float values[12], const char* device = "Peer");

  // Receive buffer size, to make a peer that never reads fill up quickly.
  void SetReceiveBuffer(int bytes);
  // Closes normally (FIN) or with a reset (RST).
  void Close();
  void Reset();
  bool Connected() const { return this->Socket >= 0; }

private:
  TestPeer(const TestPeer&);
  TestPeer& operator=(const TestPeer&);

  int Socket;
  int Listener;
};

#endif  // POSESTREAM_TESTS_SUPPORT_TESTPEER_H_
