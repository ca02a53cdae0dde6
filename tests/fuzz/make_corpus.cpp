// Writes the fuzzer's seed corpus into the directory given as its argument:
// messages as the library packs them and as a current client sends them.
// Its output is kept in tests/fuzz/corpus; run it again after changing it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "igtlStatusMessage.h"
#include "igtlTransformMessage.h"

namespace
{
typedef std::vector<unsigned char> Bytes;

void Put(Bytes& out, uint64_t value, int count)
{
  for (int i = count - 1; i >= 0; --i)
  {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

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

// A header of any version with the given type and body (CRC left at 0).
void AppendRaw(Bytes& out, int version, const std::string& type, const Bytes& body)
{
  Put(out, static_cast<uint64_t>(version), 2);
  for (size_t i = 0; i < 12; ++i)
  {
    out.push_back(i < type.size() ? static_cast<unsigned char>(type[i]) : 0);
  }
  for (size_t i = 0; i < 20; ++i)
  {
    out.push_back(0);
  }
  Put(out, 0, 8);
  Put(out, body.size(), 8);
  Put(out, 0, 8);
  out.insert(out.end(), body.begin(), body.end());
}

// A version-2 body: extended header (its size 12, the metadata header size,
// the metadata size, the message id), the content, then the metadata.
Bytes Version2Body(const Bytes& content)
{
  const std::string key = "Status";
  const std::string value = "OK";
  Bytes body;
  Put(body, 12, 2);
  Put(body, 2 + 8, 2);
  Put(body, key.size() + value.size(), 4);
  Put(body, 1, 4);
  body.insert(body.end(), content.begin(), content.end());
  Put(body, 1, 2);
  Put(body, key.size(), 2);
  Put(body, 3, 2);
  Put(body, value.size(), 4);
  body.insert(body.end(), key.begin(), key.end());
  body.insert(body.end(), value.begin(), value.end());
  return body;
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
  AppendRaw(version2, 2, "STATUS", Version2Body(statusContent));
  Bytes matrix;
  const float values[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
  for (float v : values)
  {
    uint32_t word;
    std::memcpy(&word, &v, 4);
    Put(matrix, word, 4);
  }
  AppendRaw(version2, 2, "TRANSFORM", Version2Body(matrix));

  bool ok = Write(dir, "transform_v1", transform) && Write(dir, "status_then_transform", status) &&
            Write(dir, "client_v2", version2);
  return ok ? 0 : 1;
}
