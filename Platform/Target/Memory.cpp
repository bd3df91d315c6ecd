// The two helpers the compiler may call in an image built with /nodefaultlib: a structure copy
// or a zeroed array can become a call to memcpy or memset even when the source names neither.
// Each is one string instruction, so the compiler cannot turn the body back into a call to
// itself, and the direction flag is clear in every PEI module's calling convention.
#include <stddef.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

void *memset(void *Destination, int Value, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
}
}
