// Reads the ZIP archive the setup carries: the central directory in stored
// order, and each entry's content as a stream inflated with zlib.
//
// Portable C++ (no Windows header), so the same code builds natively for
// fuzzing. The archive is read through a Source, piece by piece: only the
// central directory is held in memory, and each entry's content is read in
// blocks as it is inflated, so memory does not grow with the archive. Every
// offset and length is checked against the archive's size before anything
// is read, whatever the bytes say. What the reader cannot read
// (encryption, methods other than stored and deflate, Zip64, truncated or
// inconsistent records) raises InvalidData with a message saying what.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tesserine::Setup::Zip {

inline constexpr uint8_t kHostMsDos = 0;
inline constexpr uint8_t kHostUnix = 3;

// Random access to the bytes of an archive.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Fills `buffer` with the `size` bytes at `offset`; the reader asks only
  // for ranges within Size().
  virtual void ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const = 0;
};

// An archive that is already in memory. A range outside it raises
// std::out_of_range: a fault of the caller, never a way to read outside.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const override;

 private:
  std::span<const uint8_t> bytes_;
};

struct Entry {
  std::wstring FullName;  // the stored name, decoded as UTF-8 whatever the flags say
  uint8_t MadeByHost = 0;  // upper byte of "version made by"
  uint16_t Flags = 0;
  uint16_t Method = 0;  // 0 stored, 8 deflate
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint64_t DataOffset = 0;  // where the stored bytes start in the archive
};

// The text after the last separator of the full name: "/" for entries made
// on Unix, "\", "/" or ":" for every other host; the whole name when it
// holds none.
std::wstring_view NamePart(const Entry& entry);

// A calendar time without a zone.
struct CivilTime {
  int Year, Month, Day, Hour, Minute, Second;
  bool operator==(const CivilTime&) const = default;
};

// The MS-DOS date and time fields (two-second resolution). A stamp that
// names no real moment (month 0, day 31 in April, hour 25, ...) reads as
// 1980-01-01 00:00:00, the first moment the form can hold.
CivilTime DecodeDosTime(uint16_t date, uint16_t time);

class Archive {
 public:
  // Parses and checks the whole central directory and every local header.
  // The source must outlive every content opened from it.
  explicit Archive(const Source& source);

  const std::vector<Entry>& Entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// One entry's content, read once from the start. Inflates at most the size
// the central directory gives; at the end it checks that exactly that many
// bytes came out and that their CRC-32 matches, and raises InvalidData
// otherwise, so damaged content is never reported as read whole.
class EntryContent {
 public:
  EntryContent(const Source& archive, const Entry& entry);
  ~EntryContent();
  EntryContent(const EntryContent&) = delete;
  EntryContent& operator=(const EntryContent&) = delete;

  // Fills up to `size` bytes; returns how many. 0 means the content ended
  // and passed its checks.
  size_t Read(uint8_t* buffer, size_t size);

 private:
  struct Inflater;
  const Source& source_;
  std::wstring name_;
  uint64_t dataOffset_;
  uint32_t storedSize_;
  uint16_t method_;
  uint32_t expectedCrc_;
  uint32_t expectedSize_;
  uint32_t crc_ = 0;
  uint64_t produced_ = 0;
  uint32_t consumed_ = 0;  // stored bytes read from the source so far
  bool finished_ = false;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace Tesserine::Setup::Zip
