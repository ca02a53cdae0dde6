// ConsoleRecord: the calling thread's console record for the length of a
// scope: what the thread writes meanwhile, through ConsoleLine or the
// standard streams, reaches the console as one piece (the simulator holds
// one around the pose that igtl::PrintMatrix prints).
// Threads: the thread that made it; it is never handed on.
#ifndef POSESTREAM_THREAD_CONSOLERECORD_H_
#define POSESTREAM_THREAD_CONSOLERECORD_H_

#include "ConsoleWriter.h"

class ConsoleRecord
{
public:
  ConsoleRecord() { ConsoleWriter::BeginRecord(); }
  ~ConsoleRecord() { ConsoleWriter::EndRecord(); }
  ConsoleRecord(const ConsoleRecord&) = delete;
  ConsoleRecord& operator=(const ConsoleRecord&) = delete;
};

#endif  // POSESTREAM_THREAD_CONSOLERECORD_H_
