// The ZIP reader and the manifest codec: what they accept, what they refuse
// and that no damage makes them read outside the archive.
#include <gtest/gtest.h>

#include <functional>

#include "setup/core/errors.h"
#include "setup/core/text.h"
#include "setup/payload/manifest.h"
#include "setup/payload/unpack.h"
#include "setup/payload/zip_reader.h"
#include "zip_fixture.h"

namespace Tesserine::Setup {
namespace {

using Testing::BuildZip;
using Testing::FixtureEntry;

// Decompresses one entry in chunks of at most block bytes and joins them, so one entry can be read
// with several buffer sizes. It catches nothing: an InvalidData raised while reading goes straight
// to the test.
std::string ReadAll(std::span<const uint8_t> zip, const Zip::Entry& entry, size_t block = 81920) {
  Zip::MemorySource source(zip);
  Zip::EntryContent content(source, entry);
  std::string out;
  std::vector<uint8_t> buffer(block);
  // A return of 0 is the only end signal. Short reads are fine, as only got bytes are appended.
  // Stopping sooner could miss the size and CRC-32 mismatches the tests below expect to surface
  // while reading.
  while (size_t got = content.Read(buffer.data(), buffer.size()))
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
  return out;
}

std::string Narrow(std::wstring_view text) { return Utf8FromUtf16(text); }

TEST(ZipReader, ReadsNamesHostsStampsAndContentInStoredOrder) {
  std::string big(300000, '\0');
  // The pattern starts 0x00, 0xF7, 0xEE (7919 >> 5 is 247, 15838 >> 5 is 494, cut to 238), so a
  // chunk that is lost, repeated or misplaced shows up in the comparison. At 300000 bytes the
  // entry needs at least four reads with the default buffer and 74 with 4096.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 5);
  auto zip = BuildZip({{.name = "b\\z.txt", .content = "deflated"},
                       {.name = "a/stored.bin", .content = "stored", .method = 0, .host = 3},
                       {.name = "caf\xC3\xA9.txt", .content = ""},
                       {.name = "big.bin", .content = big}});
  Zip::Archive archive{Zip::MemorySource(zip)};
  const auto& entries = archive.Entries();
  // The checks below index up to entries[3], so a wrong count has to end the test here.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].FullName, L"b\\z.txt");
  EXPECT_EQ(entries[1].FullName, L"a/stored.bin");
  EXPECT_EQ(entries[1].MadeByHost, 3);
  EXPECT_EQ(entries[2].FullName, L"caf\u00E9.txt");  // UTF-8 without the UTF-8 flag
  // DOS time keeps the hour from bit 11, the minute from bit 5 and the seconds halved, so the
  // final 10 means 20 seconds: 45056 + 1120 + 10 = 46186. The entry carries the raw value;
  // DecodeDosTime interprets it.
  EXPECT_EQ(entries[0].DosTime, (22 << 11) | (35 << 5) | 10);
  EXPECT_EQ(ReadAll(zip, entries[0]), "deflated");
  EXPECT_EQ(ReadAll(zip, entries[1]), "stored");
  EXPECT_EQ(ReadAll(zip, entries[2]), "");
  EXPECT_EQ(ReadAll(zip, entries[3]), big);
  EXPECT_EQ(ReadAll(zip, entries[3], 4096), big);
}

// For host 0 the backslash, the slash and the colon all separate; for host 3 only the slash does,
// so "a\b.txt" stays one whole name there. A name ending in a separator has an empty last part.
TEST(ZipReader, NamePartFollowsTheHostsSeparators) {
  struct Case {
    uint8_t host;
    std::wstring name, part;
  } cases[] = {
      {0, L"plain.txt", L"plain.txt"}, {0, L"a\\b.txt", L"b.txt"}, {0, L"a/b.txt", L"b.txt"},
      {0, L"a:b.txt", L"b.txt"},       {0, L"dir\\", L""},         {0, L"dir/", L""},
      {3, L"a/b.txt", L"b.txt"},       {3, L"a\\b.txt", L"a\\b.txt"}, {3, L"a:b", L"a:b"},
      {3, L"dir/", L""},               {0, L"", L""},
  };
  for (const Case& c : cases) {
    Zip::Entry entry;
    entry.FullName = c.name;
    entry.MadeByHost = c.host;
    EXPECT_EQ(Zip::NamePart(entry), c.part) << "host " << int(c.host) << " " << Narrow(c.name);
    // An entry counts as a file exactly when its last part is not empty, so "dir/" and the empty
    // name are both turned down.
    EXPECT_EQ(IsFileEntry(entry), !c.part.empty()) << Narrow(c.name);
  }
}

// The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 22528 + 96 +
// 10 = 22634 is 2024-03-10. One impossible field discards the whole stamp, so hour 24 on a valid 1
// April 2024 still gives 1980-01-01 00:00:00. Seconds count in twos, which makes 29 (58 seconds)
// the last valid value.
TEST(ZipReader, DecodesDosStampsAndFallsBackForImpossibleOnes) {
  struct Case {
    uint16_t date, time;
    Zip::CivilTime expected;
  } cases[] = {
      {(44 << 9) | (3 << 5) | 10, (22 << 11) | (35 << 5) | 10, {2024, 3, 10, 22, 35, 20}},
      {(0 << 9) | (1 << 5) | 1, 0, {1980, 1, 1, 0, 0, 0}},
      {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, {2107, 12, 31, 23, 59, 58}},
      {(44 << 9) | (2 << 5) | 29, 0, {2024, 2, 29, 0, 0, 0}},       // leap day
      {(43 << 9) | (2 << 5) | 29, 0, {1980, 1, 1, 0, 0, 0}},        // no leap day in 2023
      {(44 << 9) | (0 << 5) | 10, 0, {1980, 1, 1, 0, 0, 0}},        // month 0
      {(44 << 9) | (4 << 5) | 31, 0, {1980, 1, 1, 0, 0, 0}},        // 31 April
      {(44 << 9) | (4 << 5) | 1, 24 << 11, {1980, 1, 1, 0, 0, 0}},  // hour 24
      {(44 << 9) | (4 << 5) | 1, 30, {1980, 1, 1, 0, 0, 0}},        // second 60
  };
  for (const Case& c : cases) {
    Zip::CivilTime t = Zip::DecodeDosTime(c.date, c.time);
    EXPECT_EQ(t, c.expected) << "date " << c.date << " time " << c.time << " gave " << t.Year
                             << "-" << t.Month << "-" << t.Day << " " << t.Hour << ":"
                             << t.Minute << ":" << t.Second;
  }
}

TEST(ZipReader, RefusesWhatItCannotReadWithAReason) {
  const std::vector<FixtureEntry> good = {{.name = "a.txt", .content = "alpha"},
                                          {.name = "b.txt", .content = "beta"}};
  auto base = BuildZip(good);
  // Both offsets are taken from the undamaged archive and captured by reference. They hold for
  // every row because each starts from a fresh copy and uses them before anything in it has moved.
  const size_t end = Testing::EndRecordOffset(base);
  const size_t dir = Testing::CentralDirectoryOffset(base);
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  // Each row breaks one property and names a fragment of the message it must cause, so a refusal
  // for some other reason fails too. Offsets from dir fall in the first central directory record:
  // 8 flags, 10 method, 20 compressed size, 24 inflated size, 28 name length, 42 local header
  // offset.
  struct Case {
    const char* what;
    Damage damage;
    std::wstring reason;
  } cases[] = {
      {"empty", [](auto& z) { z.clear(); }, L"too short"},
      {"no end record", [](auto& z) { z.resize(z.size() - 1); }, L"no end-of-central-directory"},
      {"trailing bytes", [](auto& z) { z.push_back(0); }, L"no end-of-central-directory"},
      {"encrypted", [&](auto& z) { Testing::Put16(z, dir + 8, 1); }, L"is encrypted"},
      {"method 12", [&](auto& z) { Testing::Put16(z, dir + 10, 12); }, L"compression method 12"},
      {"zip64 size", [&](auto& z) { Testing::Put32(z, dir + 24, 0xFFFFFFFF); }, L"Zip64"},
      {"zip64 count", [&](auto& z) { Testing::Put16(z, end + 10, 0xFFFF); }, L"Zip64"},
      {"zip64 locator",
       [&](auto& z) {
         // Just the signature, zero-padded to the locator's 20 bytes. It goes directly before the
         // end record, which stays last and can still be found, so the locator itself must cause
         // the refusal.
         std::vector<uint8_t> locator = {0x50, 0x4b, 0x06, 0x07};
         locator.resize(20);
         z.insert(z.begin() + end, locator.begin(), locator.end());
       },
       L"Zip64"},
      {"two volumes", [&](auto& z) { Testing::Put16(z, end + 4, 1); }, L"several volumes"},
      {"more entries than records", [&](auto& z) {
         // Both counts change together so they agree with each other. The two records take 46 + 5
         // bytes each, 102 in all, so nothing is left for a third.
         Testing::Put16(z, end + 8, 3), Testing::Put16(z, end + 10, 3); }, L"truncated"},
      {"fewer entries than records", [&](auto& z) {
         // With one entry announced, reading stops after 51 of the 102 directory bytes, and the
         // leftover must be noticed.
         Testing::Put16(z, end + 8, 1), Testing::Put16(z, end + 10, 1); }, L"size does not match"},
      {"directory past its end", [&](auto& z) { Testing::Put32(z, end + 12, 0x7FFFFFFF); },
       L"outside the archive"},
      {"long name", [&](auto& z) { Testing::Put16(z, dir + 28, 0xFFFF); }, L"runs past"},
      {"local header moved", [&](auto& z) { Testing::Put32(z, dir + 42, 3); }, L"no local header"},
      {"data past directory", [&](auto& z) { Testing::Put32(z, dir + 20, 0x10000); },
       L"runs past the end"},
      {"stored sizes differ",
       [&](auto& z) { Testing::Put16(z, dir + 10, 0), Testing::Put32(z, dir + 24, 99); },
       L"two sizes differ"},
  };
  for (const Case& c : cases) {
    auto zip = base;
    c.damage(zip);
    try {
      // Opening alone must refuse the archive; no content is read here. An exception of another
      // type is not caught and fails the test.
      Zip::Archive archive{Zip::MemorySource(zip)};
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const InvalidData& error) {
      EXPECT_NE(error.Message().find(c.reason), std::wstring::npos)
          << c.what << ": " << Narrow(error.Message());
    }
  }
}

// Here the directory is well formed and the lie is in the content. The seven bytes of "payload"
// are checked against a false CRC-32, against stated sizes of 3 and 99, and with a first deflate
// byte that cannot be decoded.
TEST(ZipReader, ContentThatDisagreesWithItsEntryIsRefusedAtItsEnd) {
  struct Case {
    const char* what;
    FixtureEntry entry;
    std::wstring reason;
  } cases[] = {
      {"crc", {.name = "x", .content = "payload", .crc = 1234}, L"CRC-32"},
      {"stored crc", {.name = "x", .content = "payload", .method = 0, .crc = 1}, L"CRC-32"},
      {"longer than stated", {.name = "x", .content = "payload", .statedSize = 3}, L"longer"},
      {"shorter than stated", {.name = "x", .content = "payload", .statedSize = 99}, L"99"},
      {"broken deflate", {.name = "x", .content = "payload", .breakDeflate = true}, L"inflated"},
  };
  for (const Case& c : cases) {
    auto zip = BuildZip({c.entry});
    // Opened outside the try block on purpose: the constructor has to accept these archives, so
    // that the refusal comes from reading the content.
    Zip::Archive archive{Zip::MemorySource(zip)};
    try {
      ReadAll(zip, archive.Entries()[0]);
      ADD_FAILURE() << c.what << ": read whole";
    } catch (const InvalidData& error) {
      EXPECT_NE(error.Message().find(c.reason), std::wstring::npos)
          << c.what << ": " << Narrow(error.Message());
    }
  }
  // Deflate data cut short, with the directory still consistent.
  auto zip = BuildZip({{.name = "x", .content = std::string(5000, 'q') + "tail"}});
  Zip::Archive archive{Zip::MemorySource(zip)};
  Zip::Entry cut = archive.Entries()[0];
  // Only this copy of the entry is shortened. Two bytes cannot hold the complete stream for 5004
  // characters, so the read must throw instead of returning a partial result.
  cut.CompressedSize = 2;
  EXPECT_THROW(ReadAll(zip, cut), InvalidData);
}

// Every single-byte change and every cut of a small archive either reads or
// raises InvalidData; nothing else, and (under the fuzzer's sanitizers) no
// read outside the buffer.
TEST(ZipReader, AnyDamageEndsInInvalidDataOrAGoodRead) {
  // One deflated and one stored entry, so damage reaches both ways of reading content.
  auto base = BuildZip({{.name = "a\\one.txt", .content = std::string(300, 'a') + "xyz"},
                        {.name = "two.bin", .content = "second", .method = 0}});
  auto exercise = [](const std::vector<uint8_t>& zip) {
    try {
      Zip::Archive archive{Zip::MemorySource(zip)};
      for (const Zip::Entry& entry : archive.Entries()) ReadAll(zip, entry);
    } catch (const InvalidData&) {
    }
  };
  for (size_t at = 0; at < base.size(); ++at) {
    // Three values are tried per position. Flipping the lowest bit guarantees a real change even
    // where the byte already is 0x00 or 0xFF.
    for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(base[at] ^ 0x01)}) {
      auto zip = base;
      zip[at] = value;
      ASSERT_NO_FATAL_FAILURE(exercise(zip)) << "byte " << at;
    }
    // Keeps the bytes before at, so the longest cut still lacks the last byte. Every cut loses the
    // end of the end record, which is why a throw is required here and not just allowed.
    std::vector<uint8_t> cut(base.begin(), base.begin() + at);
    EXPECT_THROW(Zip::Archive{Zip::MemorySource(cut)}, InvalidData) << "cut at " << at;
  }
}

TEST(Manifest, DecodesEveryMarkAndLineEnd) {
  using Lines = std::vector<std::wstring>;
  // Builds the string byte by byte because the UTF-16 and UTF-32 inputs contain zeros, at which a
  // plain literal would be cut off.
  auto bytes = [](std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
  };
  // A line end closes a line and opens none, so "\r\n" is one empty line and empty input is no
  // line. The UTF-32 LE mark begins with the UTF-16 LE mark, so the longer one has to win. Each
  // undecodable piece becomes U+FFFD: a stray surrogate, the value 0x110000, or leftover bytes too
  // few for a unit.
  struct Case {
    const char* what;
    std::string input;
    Lines expected;
  } cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\nb\\c\r\n", {L"a", L"b\\c"}},
      {"lf", "a\nb\n", {L"a", L"b"}},
      {"lone cr", "a\rb\r", {L"a", L"b"}},
      {"mixed", "a\r\rb\n\r\nc", {L"a", L"", L"b", L"", L"c"}},
      {"last line without end", "a\r\nb", {L"a", L"b"}},
      {"only an end", "\r\n", {L""}},
      {"not trimmed", " a \r\n\t\r\n", {L" a ", L"\t"}},
      {"utf-8 mark", "\xEF\xBB\xBF" "caf\xC3\xA9\r\n", {L"caf\u00E9"}},
      {"only a mark", "\xEF\xBB\xBF", {}},
      {"invalid utf-8", "a\xFF" "b\r\n\xC3", {L"a\uFFFDb", L"\uFFFD"}},
      {"utf-16 le", bytes({0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 0xE9, 0, 'b', 0}),
       {L"a", L"\u00E9b"}},
      {"utf-16 be", bytes({0xFE, 0xFF, 0, 'a', 0, '\n', 0x26, 0x3A}), {L"a", L"\u263A"}},
      {"utf-16 pair and stray", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 'x'}),
       {L"\U0001F600\uFFFD\uFFFD"}},
      {"utf-32 le", bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0, '\r', 0, 0, 0, 0x00, 0xF6, 0x01, 0}),
       {L"a", L"\U0001F600"}},
      {"utf-32 be", bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'z', 0, 0x11, 0, 0, 0, 0}),
       {L"z\uFFFD\uFFFD"}},
  };
  for (const Case& c : cases) {
    Lines got = DecodeManifest(c.input);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// No lines and one empty line must encode differently, as "" and "\r\n", or decoding could not
// tell them apart.
TEST(Manifest, WritesUtf8WithoutMarkAndCrLfAfterEveryLine) {
  EXPECT_EQ(EncodeManifest({}), "");
  EXPECT_EQ(EncodeManifest({L""}), "\r\n");
  EXPECT_EQ(EncodeManifest({L"Tesserine.exe", L"engine\\caf\u00E9.txt"}),
            "Tesserine.exe\r\nengine\\caf\xC3\xA9.txt\r\n");
  std::vector<std::wstring> lines = {L"a", L"", L"engine\\driver\\x.inf", L"\u263A"};
  // The round trip covers an empty line in the middle and a non-ASCII character, and relies on
  // unmarked input being decoded as UTF-8.
  EXPECT_EQ(DecodeManifest(EncodeManifest(lines)), lines);
}

}  // namespace
}  // namespace Tesserine::Setup
