// MessageReader: reads one OpenIGTLink message at a time from a byte source,
// as a peer sends them, and hands the matrix of every TRANSFORM message to
// the acquisition thread's SetMatrix. Every body is consumed as its header
// announces, through a fixed scratch buffer, so the next header is read from
// the right place whatever the peer sends; nothing is allocated per message.
// Threads: one reader per receive worker; used by that worker only.
#ifndef POSESTREAM_TRANSFER_MESSAGEREADER_H_
#define POSESTREAM_TRANSFER_MESSAGEREADER_H_

#include "igtl_header.h"

class AcquisitionBase;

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

  enum Result {
    MESSAGE_READ = 0,  // a whole message was read (and handed on if it was a matrix)
    HEADER_CUT = 1,    // the header could not be read whole
    BODY_CUT = 2       // the body could not be read whole
  };

  MessageReader();

  // Reads one header and its body. A header whose version is not 1 writes
  // "Unsupported OpenIGTLink version." and is processed all the same.
  // receiver may be null: matrices are then read and dropped.
  int ReadMessage(Source* source, AcquisitionBase* receiver);

private:
  enum { SCRATCH_SIZE = 4096, MATRIX_BYTES = 48 };

  igtl_header Header;
  char DeviceType[13];
  unsigned char MatrixBytes[MATRIX_BYTES];
  float Matrix[12];
  unsigned char Scratch[SCRATCH_SIZE];
};

#endif  // POSESTREAM_TRANSFER_MESSAGEREADER_H_
