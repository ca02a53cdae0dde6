// MessageReader: reads one OpenIGTLink message at a time from a byte source,
// as a peer sends them, and hands the matrix of every TRANSFORM message to a
// matrix sink (the transfer thread passes them on to SetMatrix). Every body is consumed as its
// header announces, through a fixed scratch buffer, so the next header is read from the right place
// whatever the peer sends; nothing is allocated per message. Threads: one reader per receive
// worker; used by that worker only.
#ifndef POSESTREAM_TRANSFER_MESSAGEREADER_H_
#define POSESTREAM_TRANSFER_MESSAGEREADER_H_

#include "igtl_header.h"

class MessageReader
{
public:
  // Where the bytes come from: Read returns length when length bytes were
  // read, anything else when the connection was closed or failed.
  class Source
  {
  public:
    virtual ~Source() {}
    virtual int Read(void* data, int length) = 0;
  };

  // Where the matrices go: called once for each TRANSFORM message read whole,
  // on the reader's thread, with its twelve values in body order (the
  // rotation column by column, then the position).
  class MatrixSink
  {
  public:
    virtual ~MatrixSink() {}
    virtual void TakeMatrix(const float* matrix) = 0;
  };

  enum class Result {
    MESSAGE_READ,  // a whole message was read (and handed on if it was a matrix)
    HEADER_CUT,    // the header could not be read whole
    BODY_CUT       // the body could not be read whole
  };

  MessageReader();

  // Reads one header and its body. A header whose version is not 1 writes
  // "Unsupported OpenIGTLink version." and is processed all the same.
  // sink may be null: matrices are then read and dropped.
  Result ReadMessage(Source* source, MatrixSink* sink);

private:
  enum { SCRATCH_SIZE = 4096, MATRIX_BYTES = 48 };

  igtl_header Header;
  char DeviceType[13];
  unsigned char MatrixBytes[MATRIX_BYTES];
  float Matrix[12];
  unsigned char Scratch[SCRATCH_SIZE];
};

#endif  // POSESTREAM_TRANSFER_MESSAGEREADER_H_
