// ThreadFunction: a thread function of this program as the OpenIGTLink
// library's SpawnThread takes it. The library's type differs between systems
// (on Windows it returns a DWORD); through void (*)() the cast is the same on
// each, and the library never reads the result. Header-only, no state: any
// thread.
#ifndef POSESTREAM_THREAD_THREADFUNCTION_H_
#define POSESTREAM_THREAD_THREADFUNCTION_H_

#include "igtlMultiThreader.h"

template <typename Function>
inline igtl::ThreadFunctionType AsThreadFunction(Function* function)
{
  return reinterpret_cast<igtl::ThreadFunctionType>(reinterpret_cast<void (*)()>(function));
}

#endif  // POSESTREAM_THREAD_THREADFUNCTION_H_
