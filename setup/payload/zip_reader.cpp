/*
 * Turns a ZIP archive's directory into a checked list of entries, then streams the content of one
 * entry at a time. Archive's constructor works backwards from the end record to the central
 * directory, and from there to each local header; the DataOffset it stores is where EntryContent
 * starts reading. Both reach the bytes through a Source. EntryContent keeps its position, running
 * CRC and inflater state between calls, so a caller repeats Read until it returns 0, and only that
 * last call compares the total length and checksum.
 */
#include "setup/payload/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "setup/core/errors.h"
#include "setup/core/text.h"

namespace Tesserine::Setup::Zip {
namespace {

// Values as U32 yields them: the bytes 50 4B 03 04 in the archive read as 0x04034b50.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// Sizes of the fixed parts only; names, extra fields and comments come on top.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagMaskedHeaders = 0x2000;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Little-endian fields of a record whose whole length was checked first.
uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  // Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by
  // 24 would not fit a signed int.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// True when [offset, offset + length) lies within `limit`; no overflow.
bool Fits(uint64_t offset, uint64_t length, uint64_t limit) {
  // Subtracting instead of adding keeps a huge length from wrapping round, and the first test
  // keeps the subtraction from going below zero. With offset 90, length 20 and limit 100, 20 <= 10
  // fails.
  return offset <= limit && length <= limit - offset;
}

// Being noreturn, it lets FindEnd finish on a call to it without a return value.
[[noreturn]] void Refuse(std::wstring what) {
  throw InvalidData(L"The archive cannot be read: " + std::move(what));
}

[[noreturn]] void RefuseEntry(const std::wstring& name, std::wstring_view what) {
  Refuse(L"entry \"" + name + L"\" " + std::wstring(what));
}

// Reads [offset, offset + length) of the archive into memory; the range
// was checked against the archive's size.
std::vector<uint8_t> ReadRange(const Source& source, uint64_t offset, size_t length) {
  std::vector<uint8_t> bytes(length);
  if (length) source.ReadAt(offset, bytes.data(), length);
  return bytes;
}

// The end-of-central-directory record's offset within `tail`, the last
// bytes of the archive.
size_t FindEnd(std::span<const uint8_t> tail) {
  if (tail.size() < kEndSize) Refuse(L"it is too short to be a ZIP archive.");
  // The record ends the archive; only a comment of its stated length may
  // follow it. Search from the end, as far back as the longest comment.
  const size_t last = tail.size() - kEndSize;
  // The decrement happens inside the test, so the body sees `last` down to 0 and the unsigned
  // index never wraps within it.
  for (size_t at = last + 1; at-- > 0;) {
    // The stated comment length must lead exactly to the end of the tail, so signature bytes that
    // merely occur inside a comment do not normally match. In a 100-byte tail, a record at 78 with
    // no comment fits: 78 + 22 + 0 = 100.
    if (U32(tail, at) == kEndSignature && at + kEndSize + U16(tail, at + 20) == tail.size())
      return at;
  }
  Refuse(L"it has no end-of-central-directory record.");
}

}  // namespace

std::wstring_view NamePart(const Entry& entry) {
  std::wstring_view name = entry.FullName;
  // For a Unix entry a backslash or colon is an ordinary character of the name, so "a\b" stays
  // whole.
  size_t cut = entry.MadeByHost == kHostUnix ? name.find_last_of(L'/')
                                             : name.find_last_of(L"\\/:");
  // For "dir/" the cut is the last character, so the result is empty, which is how a folder entry
  // is told from a file.
  return cut == std::wstring_view::npos ? name : name.substr(cut + 1);
}

CivilTime DecodeDosTime(uint16_t date, uint16_t time) {
  // The date packs 7 bits of year, 4 of month and 5 of day: 0x5A21 gives 45, 1, 1, which is
  // 2025-01-01. The time packs 5, 6 and 5 bits: 0x6C5D gives 13, 34, 29, which is 13:34:58.
  CivilTime t{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
              time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must pass before it indexes kDays below. A seconds field of 30 or 31 doubles to 60
  // or 62 and is turned down here.
  bool valid = t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Hour < 24 && t.Minute < 60 &&
               t.Second < 60;
  if (valid) {
    bool leap = (t.Year % 4 == 0 && t.Year % 100 != 0) || t.Year % 400 == 0;
    int days = kDays[t.Month - 1] + (t.Month == 2 && leap ? 1 : 0);
    valid = t.Day <= days;
  }
  return valid ? t : CivilTime{1980, 1, 1, 0, 0, 0};
}

void MemorySource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  if (!Fits(offset, size, bytes_.size())) throw std::out_of_range("read outside the archive");
  std::copy_n(bytes_.data() + offset, size, buffer);
}

Archive::Archive(const Source& source) {
  const uint64_t archiveSize = source.Size();
  // Room for the end record, the longest comment (65535 bytes) and a Zip64 locator in front: 65577
  // bytes. A smaller archive is taken whole, and tailStart is then 0.
  const size_t tailSize =
      static_cast<size_t>(std::min<uint64_t>(archiveSize, kEndSize + 0xFFFF + kZip64LocatorSize));
  const uint64_t tailStart = archiveSize - tailSize;
  const std::vector<uint8_t> tail = ReadRange(source, tailStart, tailSize);
  const size_t endInTail = FindEnd(tail);
  const uint64_t end = tailStart + endInTail;
  // The locator stands directly before the end record. The size test comes first because the
  // subtraction would wrap when fewer than 20 bytes precede the record.
  if (endInTail >= kZip64LocatorSize &&
      U32(tail, endInTail - kZip64LocatorSize) == kZip64LocatorSignature)
    Refuse(L"it is a Zip64 archive.");
  std::span<const uint8_t> record = std::span(tail).subspan(endInTail, kEndSize);
  const uint16_t disk = U16(record, 4);
  const uint16_t directoryDisk = U16(record, 6);
  const uint16_t entriesHere = U16(record, 8);
  const uint16_t entriesTotal = U16(record, 10);
  const uint32_t directorySize = U32(record, 12);
  const uint32_t directoryOffset = U32(record, 16);
  // Fields filled with ones say that the real value is in a Zip64 record, so an archive of exactly
  // 65535 entries is refused as well.
  if (entriesTotal == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
    Refuse(L"it is a Zip64 archive.");
  if (disk != 0 || directoryDisk != 0 || entriesHere != entriesTotal)
    Refuse(L"it spans several volumes.");
  if (!Fits(directoryOffset, directorySize, end))
    Refuse(L"its central directory lies outside the archive.");

  // The directory is the only part held whole: its size is bounded by the
  // archive's own, which the checks above established.
  const std::vector<uint8_t> directory = ReadRange(source, directoryOffset, directorySize);
  std::span<const uint8_t> bytes(directory);
  size_t at = 0;
  // The stated count is not enough to reserve by: 60000 entries claimed in a 460-byte directory
  // reserve room for 10.
  entries_.reserve(std::min<size_t>(entriesTotal, directorySize / kCentralHeaderSize));
  for (uint32_t index = 0; index < entriesTotal; ++index) {
    if (!Fits(at, kCentralHeaderSize, bytes.size()) || U32(bytes, at) != kCentralHeaderSignature)
      Refuse(L"its central directory is truncated or holds a damaged record.");
    const uint16_t nameLength = U16(bytes, at + 28);
    const uint16_t extraLength = U16(bytes, at + 30);
    const uint16_t commentLength = U16(bytes, at + 32);
    // Also the step to the next record. The three lengths are 16 bits each, so the sum stays below
    // 200000.
    const size_t recordLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (!Fits(at, recordLength, bytes.size()))
      Refuse(L"a record runs past the end of its central directory.");

    Entry entry;
    auto name = bytes.subspan(at + kCentralHeaderSize, nameLength);
    entry.FullName = Utf16FromUtf8(
        std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
    entry.MadeByHost = static_cast<uint8_t>(U16(bytes, at + 4) >> 8);
    entry.Flags = U16(bytes, at + 8);
    entry.Method = U16(bytes, at + 10);
    entry.DosTime = U16(bytes, at + 12);
    entry.DosDate = U16(bytes, at + 14);
    entry.Crc32 = U32(bytes, at + 16);
    entry.CompressedSize = U32(bytes, at + 20);
    entry.UncompressedSize = U32(bytes, at + 24);
    const uint16_t startDisk = U16(bytes, at + 34);
    const uint32_t localOffset = U32(bytes, at + 42);

    if (entry.Flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedHeaders))
      RefuseEntry(entry.FullName, L"is encrypted.");
    if (entry.Method != kMethodStored && entry.Method != kMethodDeflate)
      RefuseEntry(entry.FullName, L"uses compression method " + std::to_wstring(entry.Method) +
                                      L", which is neither stored nor deflate.");
    if (entry.CompressedSize == 0xFFFFFFFF || entry.UncompressedSize == 0xFFFFFFFF ||
        localOffset == 0xFFFFFFFF || startDisk == 0xFFFF)
      RefuseEntry(entry.FullName, L"needs Zip64.");
    if (startDisk != 0) RefuseEntry(entry.FullName, L"lies on another volume.");
    if (entry.Method == kMethodStored && entry.CompressedSize != entry.UncompressedSize)
      RefuseEntry(entry.FullName, L"is stored, but its two sizes differ.");

    // The local header, then the data; both before the central directory.
    if (!Fits(localOffset, kLocalHeaderSize, directoryOffset))
      RefuseEntry(entry.FullName, L"has no local header where the directory says.");
    const std::vector<uint8_t> local = ReadRange(source, localOffset, kLocalHeaderSize);
    if (U32(local, 0) != kLocalHeaderSignature)
      RefuseEntry(entry.FullName, L"has no local header where the directory says.");
    // The local header's own name and extra lengths count here, as they may differ from the
    // directory's. A header at 1000 with an 8-byte name and no extra field puts the data at 1038.
    // The sum is 64-bit so that an offset near 4 GiB does not wrap.
    const uint64_t dataOffset =
        uint64_t{localOffset} + kLocalHeaderSize + U16(local, 26) + U16(local, 28);
    if (!Fits(dataOffset, entry.CompressedSize, directoryOffset))
      RefuseEntry(entry.FullName, L"has data that runs past the end of the archive.");
    entry.DataOffset = dataOffset;

    entries_.push_back(std::move(entry));
    at += recordLength;
  }
  // Left-over bytes are refused too: one 54-byte record in a directory of 100 bytes leaves 46
  // unexplained.
  if (at != bytes.size()) Refuse(L"its central directory's size does not match its records.");
}

// Defined here so that the header needs no zlib include. The zeroed stream makes zlib use its
// default allocator.
struct EntryContent::Inflater {
  static constexpr size_t kInputBlock = 65536;
  z_stream stream{};
  bool ended = false;
  std::vector<uint8_t> input = std::vector<uint8_t>(kInputBlock);
  Inflater() {
    int result = inflateInit2(&stream, -MAX_WBITS);  // raw deflate: no zlib header
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) throw InvalidData(L"The inflater could not be set up.");
  }
  ~Inflater() { inflateEnd(&stream); }
  // A copy would share zlib's internal state, and both destructors would then free it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

EntryContent::EntryContent(const Source& archive, const Entry& entry)
    : source_(archive),
      name_(entry.FullName),
      dataOffset_(entry.DataOffset),
      storedSize_(entry.CompressedSize),
      method_(entry.Method),
      expectedCrc_(entry.Crc32),
      expectedSize_(entry.UncompressedSize) {
  // Checked again because the caller supplies the entry and the source separately, and nothing
  // ties one to the other.
  if (!Fits(dataOffset_, storedSize_, archive.Size()))
    throw InvalidData(L"The content of \"" + name_ + L"\" lies outside the archive.");
  // Stored content is copied straight from the source, so the pointer stays null for it.
  if (method_ == kMethodDeflate) inflater_ = std::make_unique<Inflater>();
}

// Defaulted here, where Inflater is complete, because the unique_ptr must be able to delete it.
EntryContent::~EntryContent() = default;

size_t EntryContent::Read(uint8_t* buffer, size_t size) {
  // Once the checks have passed, further calls return 0 without reading. A size of 0 also gives 0
  // in any state, so only a 0 for a non-zero size marks the end.
  if (finished_ || size == 0) return 0;
  // Never ask for more than one byte past the stated size: that one byte is
  // enough to tell that the content is longer than it says.
  const uint64_t room = uint64_t{expectedSize_} - std::min<uint64_t>(produced_, expectedSize_) + 1;
  // With 100 bytes stated and 40 produced, at most 61 are asked for; with all 100 produced, 1. The
  // uInt limit is there because zlib counts its output space in that type.
  size = static_cast<size_t>(
      std::min<uint64_t>({size, room, std::numeric_limits<uInt>::max()}));

  size_t got = 0;
  bool ended = false;
  if (method_ == kMethodStored) {
    got = std::min<size_t>(size, storedSize_ - consumed_);
    if (got) source_.ReadAt(dataOffset_ + consumed_, buffer, got);
    consumed_ += static_cast<uint32_t>(got);
    ended = got == 0;
  } else {
    // The output fields are set anew for each call's buffer, while next_in and avail_in carry
    // unread input over from the call before.
    z_stream& s = inflater_->stream;
    s.next_out = buffer;
    s.avail_out = static_cast<uInt>(size);
    // inflate can take in input, such as a block header, without producing a byte. Returning 0
    // then would look like the end, so the loop goes on until there is output or the stream ends.
    while (got == 0 && !inflater_->ended) {
      // The block is refilled only when used up, since refilling overwrites it. When no stored
      // bytes remain, avail_in stays 0 and inflate reports Z_BUF_ERROR for a cut-off stream.
      if (s.avail_in == 0 && consumed_ < storedSize_) {
        const size_t chunk = std::min<size_t>(inflater_->input.size(), storedSize_ - consumed_);
        source_.ReadAt(dataOffset_ + consumed_, inflater_->input.data(), chunk);
        consumed_ += static_cast<uint32_t>(chunk);
        s.next_in = inflater_->input.data();
        s.avail_in = static_cast<uInt>(chunk);
      }
      int result = inflate(&s, Z_NO_FLUSH);
      // Taken before the result is judged, because the last bytes can arrive together with
      // Z_STREAM_END. They are returned first, and the next call skips the loop and reaches the
      // final checks.
      got = size - s.avail_out;
      if (result == Z_STREAM_END) {
        inflater_->ended = true;
      } else if (result == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (result == Z_BUF_ERROR) {  // no progress: the input ran out
        throw InvalidData(L"The content of \"" + name_ + L"\" ends before its deflate stream does.");
      } else if (result != Z_OK) {
        throw InvalidData(L"The content of \"" + name_ + L"\" cannot be inflated: " +
                          Utf16FromUtf8(s.msg ? s.msg : "invalid deflate data") + L".");
      }
    }
    ended = got == 0 && inflater_->ended;
  }

  if (got > 0) {
    produced_ += got;
    // Tested before the bytes are counted as delivered: with 100 stated, the 101st raises here,
    // although the buffer has already been written to.
    if (produced_ > expectedSize_)
      throw InvalidData(L"The content of \"" + name_ + L"\" is longer than the " +
                        std::to_wstring(expectedSize_) + L" bytes its entry states.");
    crc_ = static_cast<uint32_t>(crc32(crc_, buffer, static_cast<uInt>(got)));
    return got;
  }
  if (ended) {
    if (produced_ != expectedSize_)
      throw InvalidData(L"The content of \"" + name_ + L"\" is " + std::to_wstring(produced_) +
                        L" bytes long, but its entry states " + std::to_wstring(expectedSize_) +
                        L".");
    if (crc_ != expectedCrc_)
      throw InvalidData(L"The content of \"" + name_ + L"\" does not match its CRC-32.");
    // Set only after both checks, so calling Read again after a mismatch raises again instead of
    // returning 0.
    finished_ = true;
  }
  return 0;
}

}  // namespace Tesserine::Setup::Zip
