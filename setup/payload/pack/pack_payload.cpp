// Packs a payload folder into the ZIP archive the setup embeds as its
// "payload" resource. A native build-time tool (zlib), run by the build:
//
//   pack_payload <payload folder> <archive>
//   pack_payload --check <payload folder>
//
// Both refuse, before anything is written, a folder that holds a name the
// setup would not install as written; --check only does that, so the build
// can ask before it lists the folder's files as dependencies.
//
// The archive holds one deflated entry per file and none for folders. Names
// are relative paths with backslashes, plain ASCII. Entries come folder by
// folder: a folder's own files (by name without regard to case), then each
// of its sub-folders the same way, in the same order. Every entry is made
// by version 20 on host 0 (MS-DOS), needs version 20, has flags 0, the
// file's last-write time as an MS-DOS stamp in the build machine's local
// time, and no extra field or comment; no Zip64 records, no archive comment.
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "setup/payload/names.h"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Item {
  fs::path source;
  std::string name;  // backslash-separated
};

// What the central directory must repeat about an entry already written. The offset is where its
// local header starts, counted from the start of the archive.
struct Packed {
  std::string name;
  uint16_t time, date;
  uint32_t crc, compressed, size, offset;
};

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Names equal but for case fall back to the exact bytes ("A.txt" before "a.txt"), so the order
// never depends on how the file system lists a folder.
bool ByNameIgnoringCase(const fs::path& a, const fs::path& b) {
  std::string x = a.filename().string(), y = b.filename().string();
  std::string lx = Lower(x), ly = Lower(y);
  return lx != ly ? lx < ly : x < y;
}

// The rules the setup's guard applies to every entry: a name it would
// refuse, or that Windows would create as another name or not at all,
// stops the build here, naming the file.
void CheckName(const std::string& component, const fs::path& where, bool isFile) {
  for (unsigned char c : component) {
    if (c >= 0x7F)
      throw Failure(where.string() + ": the name is not plain ASCII (only printable ASCII can be packed)");
  }
  const std::wstring name(component.begin(), component.end());
  switch (Tesserine::Setup::FaultOfName(name)) {
    case Tesserine::Setup::NameFault::None:
      break;
    case Tesserine::Setup::NameFault::Character:
      throw Failure(where.string() +
                    ": Windows cannot create this name: it holds one of < > : \" / \\ | ? * or a "
                    "control character");
    case Tesserine::Setup::NameFault::DotOrBlankEnd:
      throw Failure(where.string() +
                    ": Windows does not keep this name as written: it ends in a dot or a blank");
    case Tesserine::Setup::NameFault::DeviceName:
      throw Failure(where.string() +
                    ": Windows reads this name as a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, "
                    "CONIN$, CONOUT$), with or without an extension");
  }
  if (isFile && name.size() > Tesserine::Setup::kLongestFileName)
    throw Failure(where.string() + ": the file name is longer than " +
                  std::to_string(Tesserine::Setup::kLongestFileName) +
                  " characters, which leaves no room for the \".new\" of its staged copy");
}

// The files of one folder into `items`, by name; its sub-folders, by name.
std::vector<fs::path> CollectFolder(const fs::path& folder, const std::string& prefix,
                                    std::vector<Item>& items) {
  std::vector<fs::path> files, folders;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    CheckName(e.path().filename().string(), e.path(), !e.is_directory());
    if (e.is_directory())
      folders.push_back(e.path());
    else if (e.is_regular_file())
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end(), ByNameIgnoringCase);
  std::sort(folders.begin(), folders.end(), ByNameIgnoringCase);
  for (const fs::path& f : files) items.push_back({f, prefix + f.filename().string()});
  return folders;
}

// Depth first, a folder's files before its sub-folders', in a loop over the
// folders still to visit, so a payload of any depth costs a fixed stack.
void Collect(const fs::path& top, const std::string& topPrefix, std::vector<Item>& items) {
  std::vector<std::pair<fs::path, std::string>> pending{{top, topPrefix}};  // folder, its prefix
  while (!pending.empty()) {
    auto [folder, prefix] = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> folders = CollectFolder(folder, prefix, items);
    for (auto d = folders.rbegin(); d != folders.rend(); ++d)  // the first is visited next
      pending.emplace_back(*d, prefix + d->filename().string() + "\\");
  }
}

// The names the setup keeps for itself while it installs: the manifest at
// the top, and "<file>.new", the staged copy of every file. No payload file
// may take one of them, as its name or as a folder on its path. Nor may two
// payload files, or a file and a folder, have names that differ only in
// case: Windows holds them as one, so one file would overwrite the other or
// stand where a folder has to be made.
void CheckKeptNames(const std::vector<Item>& items) {
  std::unordered_set<std::string> files, folders;
  for (const Item& item : items) {
    const std::string name = Lower(item.name);
    if (!files.insert(name).second)
      throw Failure(item.source.string() +
                    ": another payload file has this name apart from case, and Windows holds "
                    "the two as one file");
    for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1))
      folders.insert(name.substr(0, cut));
  }
  for (const Item& item : items)
    if (folders.count(Lower(item.name)))
      throw Failure(item.source.string() +
                    ": a payload folder has this name apart from case, and Windows cannot hold "
                    "a file and a folder of one name side by side");
  const std::string manifest(Tesserine::Setup::kManifestName.begin(),
                             Tesserine::Setup::kManifestName.end());
  for (const Item& item : items) {
    const std::string name = Lower(item.name);
    if (name == manifest || name.rfind(manifest + "\\", 0) == 0)
      throw Failure(item.source.string() + ": the setup writes its own " + manifest +
                    " at the top of the install folder");
    const std::string staged = name + ".new";
    if (files.count(staged) || folders.count(staged))
      throw Failure(item.source.string() + ": the setup stages this file as " + item.name +
                    ".new, the name of another payload file or folder");
  }
}

void DosStamp(const fs::path& file, uint16_t& time, uint16_t& date) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) throw Failure(file.string() + ": " + std::strerror(errno));
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  int year = t.tm_year + 1900;
  // The year has seven bits counted from 1980, so times outside 1980 to 2107 are moved to the
  // nearest end of that range.
  if (year < 1980) {
    year = 1980, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = 0, t.tm_min = 0, t.tm_sec = 0;
  } else if (year > 2107) {
    year = 2107, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 58;
  }
  // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  // Seconds are stored halved, so an odd one is rounded down. A leap second (60) is first cut to
  // 59, since 30 would be out of range.
  time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
}

// Archive output that counts its own position, from which the header offsets are taken. Numbers
// are written byte by byte, low byte first, whatever the byte order of the build machine.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) throw Failure(path + ": " + std::strerror(errno));
  }
  ~Out() {
    if (f_) std::fclose(f_);
  }
  void Bytes(const void* data, size_t n) {
    if (n && std::fwrite(data, 1, n, f_) != n) throw Failure(path_ + ": write failed");
    pos_ += n;
  }
  void U16(uint32_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    Bytes(b, 4);
  }
  uint64_t Position() const { return pos_; }
  // Fills in the three fields PackOne left as zeros, in their header order. U32 moves pos_ on
  // although nothing is appended, so the old value is put back, and the file returns to its end
  // for the next write.
  void PatchAt(uint64_t at, uint32_t crc, uint32_t compressed, uint32_t size) {
    if (fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) throw Failure(path_ + ": seek failed");
    uint64_t keep = pos_;
    U32(crc), U32(compressed), U32(size);
    pos_ = keep;
    if (fseeko(f_, 0, SEEK_END) != 0) throw Failure(path_ + ": seek failed");
  }
  // Buffered data may fail to reach the disk only here, so success has to be checked. The pointer
  // is cleared either way, which keeps the destructor from closing the file twice.
  void Close() {
    if (std::fclose(f_) != 0) {
      f_ = nullptr;
      throw Failure(path_ + ": write failed");
    }
    f_ = nullptr;
  }

 private:
  std::string path_;
  std::FILE* f_;
  uint64_t pos_ = 0;
};

constexpr uint64_t kLimit = 0xFFFFFFFFull;  // beyond this an archive needs Zip64

// Writes the local header with an empty CRC and sizes, streams the deflated content after it, then
// patches the header, as those values are known only at the end. Memory use doesn't grow with the
// file.
Packed PackOne(Out& out, const Item& item) {
  Packed p{item.name, 0, 0, 0, 0, 0, 0};
  DosStamp(item.source, p.time, p.date);
  if (out.Position() >= kLimit) throw Failure("the payload is too large for an archive without Zip64");
  p.offset = static_cast<uint32_t>(out.Position());
  out.U32(0x04034b50), out.U16(20), out.U16(0), out.U16(8), out.U16(p.time), out.U16(p.date);
  const uint64_t sizesAt = out.Position();
  out.U32(0), out.U32(0), out.U32(0);
  out.U16(static_cast<uint32_t>(p.name.size())), out.U16(0);
  out.Bytes(p.name.data(), p.name.size());

  std::FILE* in = std::fopen(item.source.c_str(), "rb");
  if (!in) throw Failure(item.source.string() + ": " + std::strerror(errno));
  z_stream z{};
  // Negative window bits make zlib write raw deflate data without its own header and checksum, as
  // ZIP entries require.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::fclose(in);
    throw Failure("zlib could not be set up");
  }
  std::vector<unsigned char> inBuf(1 << 18), outBuf(1 << 18);
  uint64_t size = 0, compressed = 0;
  uLong crc = crc32(0, nullptr, 0);
  int flush = Z_NO_FLUSH;
  try {
    do {
      size_t got = std::fread(inBuf.data(), 1, inBuf.size(), in);
      if (std::ferror(in)) throw Failure(item.source.string() + ": read failed");
      // A file of exactly 262,144 bytes fills the first read without reaching its end; a second
      // round with no bytes then finishes the stream. An empty file finishes in its first round.
      flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
      crc = crc32(crc, inBuf.data(), static_cast<uInt>(got));
      size += got;
      z.next_in = inBuf.data();
      z.avail_in = static_cast<uInt>(got);
      // A full output buffer may mean that more is pending, so deflate runs again until it leaves
      // room; by then it has also used up the input.
      do {
        z.next_out = outBuf.data();
        z.avail_out = static_cast<uInt>(outBuf.size());
        if (deflate(&z, flush) == Z_STREAM_ERROR) throw Failure("zlib failed");
        size_t made = outBuf.size() - z.avail_out;
        out.Bytes(outBuf.data(), made);
        compressed += made;
      } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
  } catch (...) {
    deflateEnd(&z);
    std::fclose(in);
    throw;
  }
  deflateEnd(&z);
  std::fclose(in);
  // Checked before the casts below, which would silently cut larger values to 32 bits.
  if (size >= kLimit || compressed >= kLimit)
    throw Failure(item.source.string() + ": too large for an archive without Zip64");
  p.crc = static_cast<uint32_t>(crc);
  p.size = static_cast<uint32_t>(size);
  p.compressed = static_cast<uint32_t>(compressed);
  out.PatchAt(sizesAt, p.crc, p.compressed, p.size);
  return p;
}

// The folder's files in archive order, once every name passed the checks.
std::vector<Item> Gather(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw Failure("the payload folder " + folder.string() + " does not exist or is not a folder");
  std::vector<Item> items;
  Collect(folder, "", items);
  CheckKeptNames(items);
  return items;
}

void Pack(const fs::path& folder, const std::string& archive) {
  const std::vector<Item> items = Gather(folder);
  if (items.size() > 0xFFFE) throw Failure("the payload has more files than an archive without Zip64 holds");

  const std::string partial = archive + ".part";
  Out out(partial);
  std::vector<Packed> packed;
  for (const Item& item : items) packed.push_back(PackOne(out, item));

  const uint64_t directory = out.Position();
  for (const Packed& p : packed) {
    out.U32(0x02014b50), out.U16(20), out.U16(20), out.U16(0), out.U16(8);
    out.U16(p.time), out.U16(p.date), out.U32(p.crc), out.U32(p.compressed), out.U32(p.size);
    out.U16(static_cast<uint32_t>(p.name.size())), out.U16(0), out.U16(0);
    out.U16(0), out.U16(0), out.U32(0), out.U32(p.offset);
    out.Bytes(p.name.data(), p.name.size());
  }
  const uint64_t end = out.Position();
  if (end >= kLimit) throw Failure("the payload is too large for an archive without Zip64");
  out.U32(0x06054b50), out.U16(0), out.U16(0);
  out.U16(static_cast<uint32_t>(packed.size())), out.U16(static_cast<uint32_t>(packed.size()));
  out.U32(static_cast<uint32_t>(end - directory)), out.U32(static_cast<uint32_t>(directory));
  out.U16(0);
  out.Close();
  fs::rename(partial, archive);
  std::printf("Packed %zu files from %s\n", packed.size(), folder.string().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack_payload <payload folder> <archive>\n"
                         "       pack_payload --check <payload folder>\n");
    return 2;
  }
  try {
    if (check) {
      Gather(argv[2]);
      return 0;
    }
    Pack(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack_payload: error: %s\n", e.what());
    if (!check) std::remove((std::string(argv[2]) + ".part").c_str());
    return 1;
  }
}
