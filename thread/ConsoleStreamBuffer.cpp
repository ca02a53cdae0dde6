#include "ConsoleStreamBuffer.h"

ConsoleStreamBuffer::int_type ConsoleStreamBuffer::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
  {
    return traits_type::not_eof(c);
  }
  const char one = traits_type::to_char_type(c);
  ConsoleWriter::Current().Write(this->Target, &one, 1);
  return c;
}

std::streamsize ConsoleStreamBuffer::xsputn(const char* text, std::streamsize length)
{
  if (length > 0)
  {
    ConsoleWriter::Current().Write(this->Target, text, static_cast<size_t>(length));
  }
  // Text that the console could not take is dropped, never reported: a
  // stream in a failed state would stay silent after the console recovers.
  return length;
}
