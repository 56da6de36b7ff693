// Builds small ZIP archives in memory for the tests, with knobs for the
// damage a test wants to show.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tesserine::Setup::Testing {

struct FixtureEntry {
  std::string name;     // stored bytes of the name
  std::string content;
  uint16_t method = 8;  // 0 stored, 8 deflate, or anything to refuse
  uint8_t host = 0;
  uint16_t flags = 0;
  uint16_t dosDate = (44 << 9) | (3 << 5) | 10;  // 2024-03-10
  uint16_t dosTime = (22 << 11) | (35 << 5) | 10;  // 22:35:20
  std::optional<uint32_t> crc;            // stored CRC-32 instead of the real one
  std::optional<uint32_t> statedSize;     // stated inflated size instead of the real one
  bool breakDeflate = false;              // an invalid block type at the start
};

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class ZipWriter {
 public:
  std::vector<uint8_t> bytes;

  void U16(uint32_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  void Raw(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

inline std::vector<uint8_t> BuildZip(const std::vector<FixtureEntry>& entries) {
  ZipWriter w;
  struct Done {
    const FixtureEntry* e;
    uint32_t crc, compressed, size, offset;
  };
  std::vector<Done> done;
  for (const FixtureEntry& e : entries) {
    std::string data = e.method == 8 ? RawDeflate(e.content) : e.content;
    if (e.breakDeflate && !data.empty()) data[0] = 0x07;  // final block of the reserved type
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), uInt(e.content.size())));
    Done d{&e, e.crc.value_or(crc), uint32_t(data.size()),
           e.statedSize.value_or(uint32_t(e.content.size())), uint32_t(w.bytes.size())};
    w.U32(0x04034b50), w.U16(20), w.U16(e.flags), w.U16(e.method), w.U16(e.dosTime),
        w.U16(e.dosDate), w.U32(d.crc), w.U32(d.compressed), w.U32(d.size);
    w.U16(uint32_t(e.name.size())), w.U16(0), w.Raw(e.name), w.Raw(data);
    done.push_back(d);
  }
  uint32_t directory = uint32_t(w.bytes.size());
  for (const Done& d : done) {
    const FixtureEntry& e = *d.e;
    w.U32(0x02014b50), w.U16(uint32_t(e.host) << 8 | 20), w.U16(20), w.U16(e.flags),
        w.U16(e.method), w.U16(e.dosTime), w.U16(e.dosDate), w.U32(d.crc), w.U32(d.compressed),
        w.U32(d.size);
    w.U16(uint32_t(e.name.size())), w.U16(0), w.U16(0), w.U16(0), w.U16(0), w.U32(0),
        w.U32(d.offset), w.Raw(e.name);
  }
  uint32_t end = uint32_t(w.bytes.size());
  w.U32(0x06054b50), w.U16(0), w.U16(0), w.U16(uint32_t(done.size())),
      w.U16(uint32_t(done.size())), w.U32(end - directory), w.U32(directory), w.U16(0);
  return w.bytes;
}

// Offsets into an archive BuildZip made, for tests that damage one field.
inline size_t EndRecordOffset(const std::vector<uint8_t>& zip) { return zip.size() - 22; }
inline size_t CentralDirectoryOffset(const std::vector<uint8_t>& zip) {
  size_t at = EndRecordOffset(zip) + 16;
  return zip[at] | zip[at + 1] << 8 | zip[at + 2] << 16 | size_t(zip[at + 3]) << 24;
}
inline void Put16(std::vector<uint8_t>& zip, size_t at, uint16_t v) {
  zip[at] = uint8_t(v), zip[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& zip, size_t at, uint32_t v) {
  Put16(zip, at, uint16_t(v)), Put16(zip, at + 2, uint16_t(v >> 16));
}

}  // namespace Tesserine::Setup::Testing
