// Fuzz target: the ZIP reader over any bytes. Whatever the input, the reader
// either raises InvalidData or hands out entries whose content reads back
// to exactly the stated size. A request outside the archive escapes as
// std::out_of_range and counts as a crash; the sanitizers catch any other
// read outside the buffer or undefined behaviour on the way.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "setup/core/errors.h"
#include "setup/payload/zip_reader.h"

using namespace Tesserine::Setup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zip::MemorySource bytes{std::span<const uint8_t>(data, size)};
  std::vector<uint8_t> block(4096);
  try {
    Zip::Archive archive(bytes);
    for (const Zip::Entry& entry : archive.Entries()) {
      (void)Zip::NamePart(entry);
      (void)Zip::DecodeDosTime(entry.DosDate, entry.DosTime);
      if (entry.DataOffset + entry.CompressedSize > size) std::abort();
      try {
        Zip::EntryContent content(bytes, entry);
        uint64_t total = 0;
        while (size_t got = content.Read(block.data(), block.size())) {
          total += got;
          if (total > entry.UncompressedSize) std::abort();  // more than it states
        }
        if (total != entry.UncompressedSize) std::abort();  // accepted a short content
      } catch (const InvalidData&) {
      }
    }
  } catch (const InvalidData&) {
  }
  return 0;
}
