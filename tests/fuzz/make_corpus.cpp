// Writes the fuzzer's seed corpus into the directory given as its argument:
// messages as the library packs them and as a current client sends them.
// Its output is kept in tests/fuzz/corpus; run it again after changing it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "WireBytes.h"
#include "igtlStatusMessage.h"
#include "igtlTransformMessage.h"

namespace
{
using wire::Bytes;

void Append(Bytes& out, igtl::MessageBase* message)
{
  const unsigned char* bytes = static_cast<const unsigned char*>(message->GetPackPointer());
  out.insert(out.end(), bytes, bytes + message->GetPackSize());
}

void AppendTransform(Bytes& out, float x, float y, float z)
{
  igtl::TransformMessage::Pointer message = igtl::TransformMessage::New();
  message->SetDeviceName("Tracker");
  igtl::Matrix4x4 matrix;
  igtl::IdentityMatrix(matrix);
  matrix[0][3] = x;
  matrix[1][3] = y;
  matrix[2][3] = z;
  message->SetMatrix(matrix);
  message->Pack();
  Append(out, message.GetPointer());
}

// A header of any version with the given type and body, no device name and
// a CRC of 0.
void AppendRaw(Bytes& out, int version, const std::string& type, const Bytes& body)
{
  Bytes message = wire::Message(version, type, "", body, false);
  out.insert(out.end(), message.begin(), message.end());
}

bool Write(const std::string& dir, const char* name, const Bytes& bytes)
{
  std::string path = dir + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
  {
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}
}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];

  Bytes transform;
  AppendTransform(transform, 10, 20, 30);
  AppendTransform(transform, -1, 0.5f, 7);

  // A STATUS of version 1 with its body, then a TRANSFORM.
  Bytes status;
  igtl::StatusMessage::Pointer message = igtl::StatusMessage::New();
  message->SetDeviceName("Peer");
  message->SetCode(igtl::StatusMessage::STATUS_OK);
  message->SetErrorName("none");
  message->SetStatusString("ready");
  message->Pack();
  Append(status, message.GetPointer());
  AppendTransform(status, 1, 2, 3);

  // As a current client talks: a version-2 STATUS with metadata, then a
  // version-2 TRANSFORM with extended header and metadata.
  Bytes version2;
  Bytes statusContent(30, 0);
  statusContent[1] = 1;
  const wire::Metadata metadata = wire::OneEntry("Status", "OK");
  AppendRaw(version2, 2, "STATUS", wire::Version2Body(statusContent, metadata, 1));
  const wire::Values values = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  AppendRaw(version2, 2, "TRANSFORM", wire::Version2Body(wire::MatrixBody(values), metadata, 1));

  bool ok = Write(dir, "transform_v1", transform) && Write(dir, "status_then_transform", status) &&
            Write(dir, "client_v2", version2);
  return ok ? 0 : 1;
}
