// TestPeer: the other end of an end-to-end test's OpenIGTLink connection, on
// 127.0.0.1. It connects to the program (or accepts it), reads whole messages
// with deadlines and checks them with the library's own parsing (header
// unpack, TRANSFORM body unpack with its CRC check), and sends well-formed or
// hostile bytes.
// Threads: one test thread per peer.
#ifndef POSESTREAM_TESTS_SUPPORT_TESTPEER_H_
#define POSESTREAM_TESTS_SUPPORT_TESTPEER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "igtlMath.h"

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

  // One message as received.
  struct Message
  {
    int Version;
    std::string Type;
    std::string Device;
    uint64_t BodySize;
    bool CrcOk;              // the library's unpack accepted the body's CRC
    igtl::Matrix4x4 Matrix;  // for TRANSFORM
    std::vector<unsigned char> Bytes;
  };
  // Reads one whole message; false on a deadline, a close or an error.
  bool ReadMessage(Message* message, double timeoutSeconds);

  // Raw bytes as they come: the number read (at most length), 0 when the
  // other side has closed, -1 on a deadline or an error.
  int ReceiveSome(void* data, size_t length, double timeoutSeconds);

  // Reads and drops whatever arrives until the other end closes the
  // connection (end of stream or reset); false on the deadline.
  bool WaitForClose(double timeoutSeconds);

  bool SendBytes(const void* data, size_t length);
  // A TRANSFORM message packed by the library (version 1, CRC set).
  bool SendTransform(const float values[12], const char* device = "Peer");
  // Raw message bytes: a 58-byte header with these fields, then the body.
  static std::vector<unsigned char> MakeMessage(int version, const char* type, size_t typeLength,
                                                const char* device, uint64_t bodySize,
                                                const std::vector<unsigned char>& body);
  // A version-2 TRANSFORM body: extended header (12 bytes + metadata header
  // count), the 48 matrix bytes, then metadata.
  static std::vector<unsigned char> MakeVersion2TransformBody(const float values[12]);

  // Receive buffer size, to make a peer that never reads fill up quickly.
  void SetReceiveBuffer(int bytes);
  // Closes normally (FIN) or with a reset (RST).
  void Close();
  void Reset();
  bool Connected() const { return this->Socket >= 0; }

private:
  TestPeer(const TestPeer&);
  TestPeer& operator=(const TestPeer&);

  bool ReadExactly(void* data, size_t length, double deadline);

  int Socket;
  int Listener;
};

#endif  // POSESTREAM_TESTS_SUPPORT_TESTPEER_H_
