// The bytes of the vocabulary cache file:
//
//   "QXLVOC01"  u32 entry count
//   per entry:  16-byte key, u16 name length, name, u16 version length,
//               version, u32 frame length, the vocabulary as one frame of
//               the binary protocol
//   u64 FNV-1a checksum of everything before it
//
// Numbers little-endian. Stored names are never empty; versions may be.
#pragma once

#include <string>

#include "qxl/voc_cache.h"

namespace QXL {
namespace voccache {

std::string encode(const QXLVocList::Entries& entries);

// 0 with the entries of a whole, consistent file; -1 for anything else
// (bad magic, a length past the end, a key that is not its id's, bytes
// after the checksum, a checksum that does not match).
int decode(const std::string& bytes, QXLVocList::Entries* entries);

}  // namespace voccache
}  // namespace QXL
