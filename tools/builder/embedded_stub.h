// The stub image that the build wrote into lumbra-sfx (embed_stub.py), the
// one make uses unless --stub names another.
#pragma once
#include <cstddef>
#include <cstdint>

// Null and 0 when the builder was built without a stub.
extern const uint8_t* const kEmbeddedStub;
extern const size_t kEmbeddedStubSize;
