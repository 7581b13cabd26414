#include "platform/dos/undo/undo_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <libdeflate.h>

#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/directory_slot.h"

namespace dos::undo {
namespace {

using fat::Geometry;
using fat::ImageStore;
using fat::SlotView;

Keeper* installed_keeper = nullptr;

// --- Hashes ------------------------------------------------------------------------------

// FNV-1a, 64 bits: the check of the pieces of the oldest records, and the hash of the disk in
// records of older keepers.
class Fnv {
 public:
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001B3ULL;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

// What tells a changed disk from an unchanged one, against accidents, not against anyone who
// means to fool it: zlib's CRC-32 and Adler-32 of the bytes, told as "c:" and 16 hex digits,
// made by libdeflate, which makes the same with the processor's carry-less multiply and vector
// instructions, many times faster than the FNV-1a that records of older keepers tell as 16 hex
// digits. Hashes of two kinds never match.
class Hash {
 public:
  // Of the kind `like` is (a hash of a record), or of the new kind.
  explicit Hash(std::string_view like = "c:") : fnv_(!like.starts_with("c:")) {}
  void Add(const void* data, std::size_t size) {
    if (fnv_) {
      fnv_value_.Add(data, size);
      return;
    }
    crc_ = libdeflate_crc32(crc_, data, size);
    adler_ = libdeflate_adler32(adler_, data, size);
  }
  std::string Text() const {
    char text[24];
    if (fnv_) {
      std::snprintf(text, sizeof text, "%016llx",
                    static_cast<unsigned long long>(fnv_value_.value()));
    } else {
      std::snprintf(text, sizeof text, "c:%08x%08x", crc_, adler_);
    }
    return text;
  }

 private:
  bool fnv_;
  Fnv fnv_value_;
  std::uint32_t crc_ = 0, adler_ = 1;
};

// --- A disk's tables and tree --------------------------------------------------------------

// A file or folder of the tree, as the run's list names it. Its names lie in the layout's
// `names`, one string for the whole tree rather than two per entry.
struct Item {
  // "\DOCS\A.TXT"
  std::uint32_t path_at = 0, path_size = 0;
  // The path with long names where there are: "\Letters\a note.txt"; none (size 0) where it
  // is the path itself.
  std::uint32_t shown_at = 0, shown_size = 0;
  bool folder = false;
  std::uint32_t size = 0;
  std::uint32_t first_cluster = 0;
  std::uint32_t stamp = 0;
};

struct Extent {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// What the keeper reads of a disk: the sectors before the data area (boot sector, FATs,
// root directory), every directory cluster reached from the root, and the tree they make.
struct Layout {
  Geometry g;
  std::vector<std::uint8_t> tables;
  std::vector<Extent> directories;
  std::vector<Item> items;  // folder after folder, each in its own order
  std::string names;        // the items' paths and shown paths
  std::string medium;

  std::string_view Path(const Item& item) const {
    return std::string_view(names).substr(item.path_at, item.path_size);
  }
  std::string_view Shown(const Item& item) const {
    return item.shown_size == 0 ? Path(item)
                                : std::string_view(names).substr(item.shown_at, item.shown_size);
  }

  // The items by path; of two with one path (a damaged disk) the first.
  std::unordered_map<std::string_view, const Item*> ByPath() const {
    std::unordered_map<std::string_view, const Item*> by_path(items.size());
    for (const Item& item : items) by_path.emplace(Path(item), &item);
    return by_path;
  }

  const std::uint8_t* Fat() const { return &tables[g.SectorOffset(g.reserved_sectors)]; }
  std::uint32_t ClusterOf(std::uint32_t sector) const {
    return (sector - g.data_start) / g.sectors_per_cluster + 2;
  }
  // Of the kind `like` is.
  std::string TablesHash(std::string_view like = "c:") const {
    Hash hash(like);
    hash.Add(tables.data(), tables.size());
    for (const Extent& directory : directories)
      hash.Add(directory.bytes.data(), directory.bytes.size());
    return hash.Text();
  }
};

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The boot sector's serial number and label: "1A2B-3C4D MYDISK"; empty without them.
std::string MediumOf(const std::uint8_t* boot) {
  const fat::BootParameters parameters = fat::DecodeBootParameters(boot);
  if (parameters.extended_signature != fat::kExtendedSignature) return {};
  char serial[10];
  std::snprintf(serial, sizeof serial, "%04X-%04X", parameters.serial >> 16,
                parameters.serial & 0xFFFF);
  const std::string label =
      Trimmed(std::string(reinterpret_cast<const char*>(boot + fat::kBootLabelOffset),
                          fat::kBootLabelSize));
  return label.empty() ? std::string(serial) : std::string(serial) + " " + label;
}

// The 13 characters of a long-name slot, in UTF-16.
std::u16string LongNamePart(const std::uint8_t* slot) {
  static constexpr std::size_t kAt[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::u16string part;
  for (std::size_t at : kAt) part += static_cast<char16_t>(fat::ReadWord(slot + at));
  return part;
}

// A long name as UTF-8, up to its end mark; a control character or a lone surrogate shows
// as "?", so that the list never moves a terminal's cursor.
std::string Utf8Of(const std::u16string& name) {
  std::string text;
  for (std::size_t i = 0; i < name.size() && name[i] != 0; ++i) {
    char32_t code = name[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF)) {
      code = '?';
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      text +=
          {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
           static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      text +=
          {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
  }
  return text;
}

// An entry's 8.3 name, "A.TXT", built in place: it is made for every entry of a disk.
class EntryName {
 public:
  explicit EntryName(SlotView slot) {
    char bytes[fat::slot_field::kNameSize];
    slot.name_bytes().copy(bytes, sizeof bytes);
    if (bytes[0] == 0x05) bytes[0] = static_cast<char>(0xE5);
    for (char& byte : bytes)
      if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) byte = '?';
    std::size_t name_end = 8, extension_end = sizeof bytes;
    while (name_end > 0 && bytes[name_end - 1] == ' ') --name_end;
    while (extension_end > 8 && bytes[extension_end - 1] == ' ') --extension_end;
    std::memcpy(text_, bytes, name_end);
    size_ = name_end;
    if (extension_end > 8) {
      text_[size_++] = '.';
      std::memcpy(text_ + size_, bytes + 8, extension_end - 8);
      size_ += extension_end - 8;
    }
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[fat::slot_field::kNameSize + 1];
  std::size_t size_ = 0;
};

// Reads the tables and walks the tree. A damaged chain or a loop ends the walk of that
// directory: what can be reached is what a put back can give back.
Error ReadLayout(ImageStore& store, Layout& layout) {
  layout = Layout();
  if (Error error = fat::ReadGeometry(store, layout.g); error != Error::kNone) return error;
  const Geometry& g = layout.g;
  layout.tables.resize(g.SectorOffset(g.data_start));
  if (Error error = store.Read(0, layout.tables.data(), layout.tables.size());
      error != Error::kNone)
    return error;
  layout.medium = MediumOf(layout.tables.data());
  struct Pending {
    std::size_t folder;           // in items; kRoot: the root
    std::uint32_t first_cluster;  // 0: the root
  };
  constexpr std::size_t kRoot = ~std::size_t{0};
  std::vector<Pending> pending = {{kRoot, 0}};
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> chain;
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const Pending here = pending[next];
    if (here.first_cluster == 0) {
      const std::uint64_t root = g.SectorOffset(g.root_start);
      bytes.assign(layout.tables.begin() + static_cast<std::ptrdiff_t>(root), layout.tables.end());
    } else {
      chain.clear();
      for (std::uint32_t cluster = here.first_cluster;
           cluster >= 2 && cluster < g.cluster_count + 2 && seen.insert(cluster).second;
           cluster = fat::FatEntry(g, layout.Fat(), cluster))
        chain.push_back(cluster);
      bytes.resize(chain.size() * g.ClusterBytes());
      // A run of clusters one after the other on the disk in one read.
      for (std::size_t first = 0, last = 0; first < chain.size(); first = last) {
        for (last = first + 1; last < chain.size() && chain[last] == chain[last - 1] + 1;) ++last;
        if (Error error =
                store.Read(g.ClusterOffset(chain[first]), &bytes[first * g.ClusterBytes()],
                           (last - first) * g.ClusterBytes());
            error != Error::kNone)
          return error;
      }
      for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(i * g.ClusterBytes());
        layout.directories.push_back(
            {g.ClusterOffset(chain[i]),
             std::vector<std::uint8_t>(from,
                                       from + static_cast<std::ptrdiff_t>(g.ClusterBytes()))});
      }
    }
    // Copies: `names` grows below.
    std::string path, shown_path;
    bool shown_differs = false;
    if (here.folder != kRoot) {
      const Item& folder = layout.items[here.folder];
      path = layout.Path(folder);
      shown_path = layout.Shown(folder);
      shown_differs = folder.shown_size != 0;
    }
    // The long-name slots in front of an entry, the last part first.
    std::u16string long_name;
    int long_sum = -1;  // their checksum; -1: none
    for (std::size_t at = 0; at + fat::kSlotSize <= bytes.size(); at += fat::kSlotSize) {
      const SlotView slot(&bytes[at]);
      const fat::SlotKind kind = fat::KindOf(slot);
      if (kind == fat::SlotKind::kEnd) break;
      if (kind == fat::SlotKind::kLongName) {
        if (long_sum != slot.long_name_checksum()) long_name.clear();
        long_sum = slot.long_name_checksum();
        long_name = LongNamePart(&bytes[at]) + long_name;
        continue;
      }
      const bool named =
          long_sum >= 0 && !long_name.empty() && long_sum == fat::LongNameChecksum(slot);
      const std::string long_text = named ? Utf8Of(long_name) : std::string();
      long_name.clear();
      long_sum = -1;
      if (kind == fat::SlotKind::kFree || (slot.attributes() & attribute::kVolumeLabel) != 0)
        continue;
      const EntryName entry_name(slot);
      const std::string_view name = entry_name.text();
      if (name == "." || name == "..") continue;
      Item& item = layout.items.emplace_back();
      std::string& names = layout.names;
      item.path_at = static_cast<std::uint32_t>(names.size());
      names.append(path).push_back('\\');
      names.append(name);
      item.path_size = static_cast<std::uint32_t>(names.size() - item.path_at);
      if (shown_differs || !long_text.empty()) {
        item.shown_at = static_cast<std::uint32_t>(names.size());
        names.append(shown_path).push_back('\\');
        names.append(long_text.empty() ? name : std::string_view(long_text));
        item.shown_size = static_cast<std::uint32_t>(names.size() - item.shown_at);
      }
      item.folder = (slot.attributes() & attribute::kDirectory) != 0;
      item.size = slot.size();
      item.first_cluster = slot.first_cluster();
      item.stamp = std::uint32_t{slot.date()} << 16 | slot.time();
      if (item.folder && item.first_cluster != 0)
        pending.push_back({layout.items.size() - 1, item.first_cluster});
    }
  }
  return Error::kNone;
}

// The tables' hash (`tables`, as TablesHash gives it, of its kind) with the bytes of the clusters a
// run wrote: those `known` gives from memory (nullptr: not known), the others read from the disk,
// neighbours in one go.
std::string AllHash(const std::string& tables, const Layout& layout, ImageStore& store,
                    const std::vector<std::uint32_t>& clusters,
                    const std::function<const std::uint8_t*(std::uint32_t)>& known = {}) {
  Hash hash(tables);
  hash.Add(tables.data(), tables.size());
  const Geometry& g = layout.g;
  const auto on_disk = [&g](std::uint32_t cluster) {
    return cluster >= 2 && cluster < g.cluster_count + 2;
  };
  const auto in_memory = [&known](std::uint32_t cluster) {
    return known ? known(cluster) : nullptr;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t first = 0, last = 0; first < clusters.size(); first = last) {
    last = first + 1;
    if (!on_disk(clusters[first])) continue;
    if (const std::uint8_t* kept = in_memory(clusters[first])) {
      hash.Add(kept, g.ClusterBytes());
      continue;
    }
    while (last < clusters.size() && clusters[last] == clusters[last - 1] + 1 &&
           on_disk(clusters[last]) && in_memory(clusters[last]) == nullptr)
      ++last;
    bytes.resize((last - first) * g.ClusterBytes());
    if (store.Read(g.ClusterOffset(clusters[first]), bytes.data(), bytes.size()) != Error::kNone)
      return "unreadable";
    hash.Add(bytes.data(), bytes.size());
  }
  return hash.Text();
}

// --- Files of the folder -----------------------------------------------------------------

std::string Reason(int error) { return std::strerror(error); }

bool PutAll(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t moved = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    bytes += moved;
    offset += static_cast<std::uint64_t>(moved);
    size -= static_cast<std::size_t>(moved);
  }
  return true;
}

// The folder's entries on the host's disk: a file created, renamed or removed in it stays so.
bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Writes the text over the start of the file, making it if need be; empty, or why not. It is
// not synced: a ".txt" only tells, and a record whose ".txt" a crash cut short is read from
// its ".undo" (see LoadRecord). A text that starts with the one already there leaves, cut
// anywhere, the old text or more of the new one.
std::string WriteText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + path + ": " + Reason(errno);
  const bool written = PutAll(fd, text.data(), text.size(), 0);
  const int error = errno;
  close(fd);
  return written ? std::string() : "cannot write " + path + ": " + Reason(error);
}

std::string MakeFolders(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + part + ": " + Reason(errno);
    if (slash == std::string::npos) return {};
  }
}

std::string ReadText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

// --- The saved sectors -------------------------------------------------------------------

// Each piece in the ".undo": a mark, where on the disk it goes, its size, its bytes and a
// check of the three. A piece cut short by a stop fails its check and ends the record there:
// the disk write it was to precede never happened. The mark tells the check: zlib's CRC-32
// (four times faster than FNV-1a here), or in records of older keepers the FNV-1a hash.
//
// A record may be written over the file of an older one (a spare, below), so every piece is
// bound to its run: its CRC-32 runs on from that of the run's id, which the first piece
// carries after the record's text. What is left of the older record past the new one's end,
// or not overwritten yet, fails the check and is never taken for the new record's. Records of
// older keepers are bound to nothing: their CRC-32 starts from 0.
constexpr std::uint32_t kRecordMark = 0x574B4621;    // "!FKW": the first piece, bound
constexpr std::uint32_t kPieceMark = 0x564B4621;     // "!FKV": CRC-32
constexpr std::uint32_t kOldPieceMark = 0x554B4621;  // "!FKU": FNV-1a
constexpr std::size_t kPieceHead = 16, kPieceTail = 8;
// The first piece goes nowhere on the disk: it holds the record's text as it stands when the
// run first writes, so that the ".undo" tells its run whatever became of the ".txt", and after
// a NUL the run's id. Records of older keepers hold the text alone, marked "!FKV", or start
// with the tables instead.
constexpr std::uint64_t kRecordPiece = ~std::uint64_t{0};

// Numbers in the pieces are little-endian, whatever the host.
void PutNumber(std::vector<std::uint8_t>& piece, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    piece.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t NumberAt(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Where the checks of a run's pieces start: the CRC-32 of its id.
std::uint32_t TagOf(std::string_view id) { return libdeflate_crc32(0, id.data(), id.size()); }

// The check of a piece's head and bytes, as its mark tells it, from the run's tag.
std::uint64_t PieceCheck(std::uint32_t mark, std::uint32_t tag, const std::uint8_t* bytes,
                         std::size_t size) {
  if (mark == kOldPieceMark) {
    Fnv hash;
    hash.Add(bytes, size);
    return hash.value();
  }
  return libdeflate_crc32(tag, bytes, size);
}

void AddPiece(std::vector<std::uint8_t>& pieces, std::uint32_t tag, std::uint64_t offset,
              const void* data, std::size_t size) {
  const std::size_t start = pieces.size();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint32_t mark = offset == kRecordPiece ? kRecordMark : kPieceMark;
  PutNumber(pieces, mark, 4);
  PutNumber(pieces, offset, 8);
  PutNumber(pieces, size, 4);
  pieces.insert(pieces.end(), bytes, bytes + size);
  PutNumber(pieces, PieceCheck(mark, tag, pieces.data() + start, pieces.size() - start),
            kPieceTail);
}

// The first piece of a bound record: the record's text, a NUL, the run's id.
std::string RecordPieceBytes(const std::string& text, const std::string& id) {
  std::string bytes = text;
  bytes.push_back('\0');
  return bytes + id;
}

// What a ".undo" holds: the whole pieces at its start, the record's text among them.
struct Kept {
  std::string id;  // the run they are bound to; empty in a record of an older keeper
  std::vector<Extent> pieces;
};

// The whole pieces among `size` bytes: a bound record's first piece tells the tag of all
// that follow, which are "!FKV" only; any other first piece starts a record of an older
// keeper, "!FKV" and "!FKU" pieces from 0.
Kept PiecesIn(const std::uint8_t* file, std::size_t size) {
  Kept kept;
  std::uint32_t tag = 0;
  for (std::size_t at = 0; at + kPieceHead + kPieceTail <= size;) {
    const auto mark = static_cast<std::uint32_t>(NumberAt(file + at, 4));
    const std::uint64_t offset = NumberAt(file + at + 4, 8), length = NumberAt(file + at + 12, 4);
    if (length > size - at - kPieceHead - kPieceTail) break;
    const std::uint8_t* bytes = file + at + kPieceHead;
    std::size_t used = length;
    if (at == 0 && mark == kRecordMark) {
      const std::string_view text(reinterpret_cast<const char*>(bytes), length);
      const std::size_t nul = text.rfind('\0');
      if (offset != kRecordPiece || nul == std::string_view::npos) break;
      kept.id = text.substr(nul + 1);
      tag = TagOf(kept.id);
      used = nul;
    } else if (kept.id.empty() ? mark != kPieceMark && mark != kOldPieceMark : mark != kPieceMark) {
      break;
    }
    if (PieceCheck(mark, tag, file + at, kPieceHead + length) !=
        NumberAt(file + at + kPieceHead + length, kPieceTail)) {
      if (at == 0) kept.id.clear();
      break;
    }
    kept.pieces.push_back({offset, std::vector<std::uint8_t>(bytes, bytes + used)});
    at += kPieceHead + length + kPieceTail;
  }
  return kept;
}

Kept ReadPieces(const std::string& path) {
  const std::string text = ReadText(path);
  return PiecesIn(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The pieces of the record of run `id` in the file: none when they are another run's.
std::vector<Extent> PiecesOf(const std::string& path, const std::string& id) {
  Kept kept = ReadPieces(path);
  if (!kept.id.empty() && kept.id != id) return {};
  return std::move(kept.pieces);
}

// The record's text its ".undo" holds, when it holds that and the disk's tables after it:
// only then may the run have written the disk. Empty otherwise, and when they are another
// run's than `id`.
std::string KeptText(const std::string& path, const std::string& id) {
  const std::vector<Extent> pieces = PiecesOf(path, id);
  if (pieces.size() < 2 || pieces[0].offset != kRecordPiece || pieces[1].offset != 0) return {};
  return std::string(pieces[0].bytes.begin(), pieces[0].bytes.end());
}

// What the first piece of an open file says: the run whose bound record it starts (empty:
// none), or that it starts a record of an older keeper.
struct Head {
  std::string id;
  bool older = false;
};

Head HeadOf(int fd) {
  Head head;
  // A record's first piece mostly fits in one read of this size; a longer one takes a second.
  std::vector<std::uint8_t> piece(4096);
  const ssize_t got = pread(fd, piece.data(), piece.size(), 0);
  if (got < static_cast<ssize_t>(kPieceHead)) return head;
  const auto mark = static_cast<std::uint32_t>(NumberAt(piece.data(), 4));
  head.older = mark == kPieceMark || mark == kOldPieceMark;
  const std::uint64_t length = NumberAt(piece.data() + 12, 4);
  if (mark != kRecordMark || length > (std::uint64_t{1} << 20)) return head;
  const std::size_t size = kPieceHead + length + kPieceTail;
  if (size > static_cast<std::size_t>(got)) {
    piece.resize(size);
    if (pread(fd, piece.data(), size, 0) != static_cast<ssize_t>(size)) return head;
  }
  head.id = PiecesIn(piece.data(), size).id;
  return head;
}

// --- The folder ----------------------------------------------------------------------------
//
// Beside the records' files lie spares: the ".undo" of a record that went, kept to be written
// over by a later run, so that the sync before a disk's first write overwrites blocks the
// host's disk has already given out, which does not wait for its journal, and needs no sync
// of the folder. A spare is named by the id of the run it last held: "ID.spare". It is renamed
// ".undo" by the run that takes it before that run writes. Neither rename is synced, so after a
// crash a file may be under any name it had: a record under its spare's name, or under the name of
// the record the spare was. Ids grow with time, and a run takes only a spare older than itself, so
// a file whose first piece names a run newer than its name holds that run's record: it is renamed
// back to "ID.undo" by whatever finds it (unsynced: lost again, it is found again). Under any other
// name than its first piece's, a file holds no record of its name: the run that took it stopped
// before its record was written, or the record of that name went.

// The ids in the folder's names, by kind, each sorted.
struct Listing {
  std::vector<std::string> told, kept, spares;  // ".txt", ".undo", ".spare"
  std::vector<std::string> spent;               // ".undo"s found holding no record of their name
};

Listing ListNames(const std::string& folder) {
  Listing listing;
  DIR* names = opendir(folder.c_str());
  if (names == nullptr) return listing;
  static constexpr std::pair<std::string_view, std::vector<std::string> Listing::*> kKinds[] = {
      {".txt", &Listing::told}, {".undo", &Listing::kept}, {".spare", &Listing::spares}};
  while (const dirent* entry = readdir(names)) {
    const std::string_view name = entry->d_name;
    for (const auto& [suffix, list] : kKinds) {
      if (name.size() > suffix.size() && name.ends_with(suffix)) {
        (listing.*list).emplace_back(name.substr(0, name.size() - suffix.size()));
        break;
      }
    }
  }
  closedir(names);
  for (auto* list : {&listing.told, &listing.kept, &listing.spares})
    std::sort(list->begin(), list->end());
  return listing;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The run whose bound record the file starts; empty when none.
std::string RunIn(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string run = HeadOf(fd).id;
  close(fd);
  return run;
}

// A record of run `run`, newer than the name `name` it was found under, goes back to its own
// name; one that never got as far as the tables is a spare of that run. False when it stays.
bool RenameFound(const std::string& folder, const std::string& path, const std::string& name,
                 const std::string& run) {
  if (run <= name) return false;
  const std::string to = folder + "/" + run + (KeptText(path, run).empty() ? ".spare" : ".undo");
  return !Exists(to) && rename(path.c_str(), to.c_str()) == 0;
}

// The folder's names, records found under other names renamed back first: under the names of
// spares always, under those of other records where `every_record` asks (it reads the start of
// every ".undo"), which also finds those that hold no record of their name.
Listing ListFolder(const std::string& folder, bool every_record) {
  Listing listing = ListNames(folder);
  bool renamed = false;
  for (const std::string& name : listing.spares) {
    const std::string path = folder + "/" + name + ".spare";
    renamed = RenameFound(folder, path, name, RunIn(path)) || renamed;
  }
  std::vector<std::string> spent;
  if (every_record) {
    for (const std::string& name : listing.kept) {
      const std::string path = folder + "/" + name + ".undo";
      const std::string run = RunIn(path);
      if (RenameFound(folder, path, name, run)) {
        renamed = true;
      } else if (!run.empty() && run != name) {
        spent.push_back(name);
      }
    }
  }
  if (renamed) listing = ListNames(folder);
  listing.spent = std::move(spent);
  return listing;
}

// The ids of the records in a listing, oldest first: the names of its ".undo" files, less
// those found holding no record of their name. A ".txt" alone tells of a record whose sectors
// went: a run writes its ".undo" first, and a record goes ".txt" first. `untold` gets those of
// a ".undo" that has no ".txt".
std::vector<std::string> RecordIds(const Listing& listing,
                                   std::vector<std::string>* untold = nullptr) {
  std::vector<std::string> ids;
  std::set_difference(listing.kept.begin(), listing.kept.end(), listing.spent.begin(),
                      listing.spent.end(), std::back_inserter(ids));
  if (untold != nullptr) {
    untold->clear();
    std::set_difference(listing.kept.begin(), listing.kept.end(), listing.told.begin(),
                        listing.told.end(), std::back_inserter(*untold));
  }
  return ids;
}

std::string NewId(std::uint32_t run) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char id[64];
  std::snprintf(id, sizeof id, "%019lld-%d-%u",
                static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec, getpid(), run);
  return id;
}

// At most this many spares are kept.
constexpr std::size_t kSpares = 3;

// The size of an entry of a folder held open; 0 when it cannot be looked at.
std::uint64_t SizeIn(int folder, const std::string& name) {
  struct stat info {};
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
             ? static_cast<std::uint64_t>(info.st_size)
             : 0;
}

// The spares of a folder, each with its size: (size, id). `bytes`, where given, gets the size
// of all the folder's files when it has no spare (one reading of the folder either way).
using Spares = std::vector<std::pair<std::uint64_t, std::string>>;
Spares ListSpares(const std::string& folder, std::uint64_t* bytes = nullptr) {
  Spares spares;
  DIR* names = opendir(folder.c_str());
  if (names == nullptr) return spares;
  const int listing = dirfd(names);
  std::vector<std::string> others;
  while (const dirent* entry = readdir(names)) {
    const std::string_view name = entry->d_name;
    struct stat info {};
    if (name.ends_with(".spare")) {
      if (fstatat(listing, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
        spares.emplace_back(static_cast<std::uint64_t>(info.st_size),
                            name.substr(0, name.size() - 6));
    } else if (bytes != nullptr && name != "." && name != "..") {
      others.emplace_back(name);
    }
  }
  if (bytes != nullptr && spares.empty())
    for (const std::string& name : others) *bytes += SizeIn(listing, name);
  closedir(names);
  return spares;
}

// Takes one of the spares for run `id`, whose first write is `need` bytes: of those older than
// the run, the smallest as big, else the largest. It is renamed "ID.undo" and opened for
// writing; its size in `size`. -1: none could be taken.
int TakeSpare(const std::string& folder, Spares spares, const std::string& id, std::size_t need,
              std::uint64_t& size) {
  std::erase_if(spares, [&id](const auto& spare) { return spare.second >= id; });
  // Those big enough, smallest first, then the others, largest first.
  std::sort(spares.begin(), spares.end(), [need](const auto& a, const auto& b) {
    const bool a_fits = a.first >= need, b_fits = b.first >= need;
    if (a_fits != b_fits) return a_fits;
    return a_fits ? a.first < b.first : a.first > b.first;
  });
  for (const auto& [spare_size, spare] : spares) {
    const std::string path = folder + "/" + spare + ".spare";
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A spare holds the record it is named by, or nothing: anything else is left to the
    // listing that finds it.
    const Head head = HeadOf(fd);
    if ((head.id == spare || (head.id.empty() && !head.older)) &&
        rename(path.c_str(), (folder + "/" + id + ".undo").c_str()) == 0) {
      size = spare_size;
      return fd;
    }
    close(fd);
  }
  return -1;
}

// The size of a spare made ahead: a blank or lightly filled floppy's record (its boot sector,
// FATs and root directory, each 2.88M disk's within 18 KiB) with room for its folders.
constexpr std::uint64_t kAheadSpareBytes = 32 * 1024;

// The folder's spares, readied ahead of a run's first write: where it has none, one is made
// (zeros, holding no record), synced and its name synced in the folder, within the byte
// limit. The run's record is then written over blocks the host has given out: its sync waits
// neither for the host's journal nor for a sync of the folder.
Spares ReadySpares(const std::string& folder, const Limits& limits) {
  if (!MakeFolders(folder).empty()) return {};
  std::uint64_t bytes = 0;
  Spares spares = ListSpares(folder, &bytes);
  if (!spares.empty() || bytes + kAheadSpareBytes > limits.bytes) return spares;
  const std::string id = NewId(0);
  const std::string path = folder + "/" + id + ".spare";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return spares;
  const std::vector<std::uint8_t> zeros(kAheadSpareBytes);
  const bool written = PutAll(fd, zeros.data(), zeros.size(), 0) && fdatasync(fd) == 0;
  close(fd);
  if (!written || !SyncFolder(folder)) {
    unlink(path.c_str());
    return spares;
  }
  spares.emplace_back(kAheadSpareBytes, id);
  return spares;
}

// --- The readable part -------------------------------------------------------------------

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Count(std::uint32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "2-5 9 12-40"
std::string Ranges(const std::vector<std::uint32_t>& clusters) {
  std::string text;
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t end = i + 1;
    while (end < clusters.size() && clusters[end] == clusters[end - 1] + 1) ++end;
    if (!text.empty()) text += ' ';
    text += std::to_string(clusters[i]);
    if (end - i > 1) text += "-" + std::to_string(clusters[end - 1]);
    i = end;
  }
  return text;
}

std::vector<std::uint32_t> ParseRanges(const std::string& text) {
  std::vector<std::uint32_t> clusters;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    const std::size_t dash = word.find('-');
    const unsigned long first = std::strtoul(word.c_str(), nullptr, 10);
    const unsigned long last =
        dash == std::string::npos ? first : std::strtoul(word.c_str() + dash + 1, nullptr, 10);
    for (unsigned long cluster = first; cluster <= last && cluster < 65536; ++cluster)
      clusters.push_back(static_cast<std::uint32_t>(cluster));
  }
  return clusters;
}

std::uint32_t ParseCount(const std::string& text, std::size_t index) {
  std::istringstream words(text);
  std::uint32_t counts[2] = {0, 0};
  std::string word;
  words >> counts[0] >> word;
  if (!word.empty() && word.back() == ',') words >> counts[1];
  return counts[index];
}

// A record's text, whole or cut short anywhere after its first lines: without the tables'
// hash it says too little to be a record, and its run ended only when all of its end is there.
std::optional<Record> ParseRecord(const std::string& id, const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != "floppykit undo record") return std::nullopt;
  Record record;
  record.id = id;
  bool ended = false, end_told = false;
  while (std::getline(lines, line) && !line.empty()) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "disk") record.disk = value;
    if (key == "name") record.name = value;
    if (key == "device") record.device = value == "yes";
    if (key == "medium") record.medium = value;
    if (key == "program") record.program = value;
    if (key == "kind") record.put_back = value == "put back";
    if (key == "began") record.began = value;
    if (key == "ended") ended = true;
    if (key == "start tables") record.start_tables = value;
    if (key == "end tables") record.end_tables = value;
    if (key == "end all") record.end_all = value;
    if (key == "written clusters") record.written_clusters = ParseRanges(value);
    if (key == "removed") {
      record.change.files_removed = ParseCount(value, 0);
      record.change.folders_removed = ParseCount(value, 1);
    }
    if (key == "written") {
      record.change.files_written = ParseCount(value, 0);
      record.change.folders_written = ParseCount(value, 1);
    }
    if (key == "emptied") record.change.emptied = value == "yes";
    if (key == "kept bytes") end_told = true;
  }
  if (record.disk.empty() || record.start_tables.empty()) return std::nullopt;
  record.ended = ended && end_told;
  return record;
}

// The record as its ".txt" tells it, or, where a stop left none or too little of that, as its
// ".undo" does.
std::optional<Record> LoadRecord(const std::string& folder, const std::string& id) {
  std::optional<Record> record = ParseRecord(id, ReadText(folder + "/" + id + ".txt"));
  if (!record) record = ParseRecord(id, KeptText(folder + "/" + id + ".undo", id));
  return record;
}

// What the disk holds now, read afresh.
Error ReadDisk(const std::string& disk, Layout& layout, ImageStore& store) {
  if (Error error = store.Open(disk); error != Error::kNone) return error;
  return ReadLayout(store, layout);
}

// Removes the oldest records until those left keep within the limits. Only records older
// than `run` (the id of the run that prunes) go, and none of `going_on` (the runs of this
// process not let go of): a newer one is another run's, which may be going on. The ".undo"s
// that go become spares, and of all the spares the largest are kept, as many as the room the
// records leave under the limits holds. A folder under its limits has none but the one a
// program readies while it waits for the user (ReadySpares).
void Prune(const std::string& folder, const Limits& limits, const std::string& run,
           const std::vector<std::string>& going_on) {
  const Listing listing = ListFolder(folder, false);
  std::vector<std::string> untold;
  std::vector<std::string> ids = RecordIds(listing, &untold);
  // The run's own counts, whether or not its files are there yet.
  if (const auto at = std::lower_bound(ids.begin(), ids.end(), run); at == ids.end() || *at != run)
    ids.insert(at, run);
  // Whether the process of a run is gone.
  const auto gone = [](const std::string& id) {
    const pid_t pid = static_cast<pid_t>(std::atoi(id.substr(id.find('-') + 1).c_str()));
    return pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
  };
  // The ".txt" of a record whose sectors went before a crash took the ".txt".
  for (const std::string& id : listing.told) {
    if (!std::binary_search(listing.kept.begin(), listing.kept.end(), id) && gone(id))
      unlink((folder + "/" + id + ".txt").c_str());
  }
  // A ".undo" without its ".txt" whose process is gone stopped before it held the disk's
  // tables, and so before the disk's first write: it goes. Or it stopped after, before the
  // ".txt" was written, and gets that now. One whose process still runs is left to it.
  for (const std::string& id : untold) {
    if (!gone(id)) continue;
    const std::string kept = folder + "/" + id + ".undo";
    if (const std::string text = KeptText(kept, id); !text.empty()) {
      WriteText(folder + "/" + id + ".txt", text);
    } else {
      unlink(kept.c_str());
      std::erase(ids, id);
    }
  }
  std::uint64_t bytes = 0;
  std::vector<std::uint64_t> sizes;
  const int names = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto size_of = [names](const std::string& name) { return SizeIn(names, name); };
  for (const std::string& id : ids) {
    sizes.push_back(size_of(id + ".txt") + size_of(id + ".undo"));
    bytes += sizes.back();
  }
  std::vector<std::pair<std::uint64_t, std::string>> spares;
  for (const std::string& id : listing.spares) spares.emplace_back(size_of(id + ".spare"), id);
  // What goes is not synced: a record a crash gives back is an old run's, true still, and a
  // run that wrote over its sectors since is found by them (ListFolder).
  std::size_t count = ids.size();
  for (std::size_t i = 0;
       i < ids.size() && ids[i] < run && (count > limits.runs || bytes > limits.bytes); ++i) {
    if (std::find(going_on.begin(), going_on.end(), ids[i]) != going_on.end()) continue;
    const std::string base = folder + "/" + ids[i];
    unlink((base + ".txt").c_str());
    // Only a record bound to its run is written over: an older keeper's pieces past a new
    // record's end would read as the new record's. One that holds a newer run's record under
    // this name, which a crash left, gets that run's name back.
    const std::string held = RunIn(base + ".undo");
    if (held == ids[i] && rename((base + ".undo").c_str(), (base + ".spare").c_str()) == 0) {
      spares.emplace_back(size_of(ids[i] + ".spare"), ids[i]);
    } else if (!RenameFound(folder, base + ".undo", ids[i], held)) {
      unlink((base + ".undo").c_str());
    }
    --count;
    bytes -= sizes[i];
  }
  if (names >= 0) close(names);
  std::sort(spares.begin(), spares.end(), std::greater<>());
  std::size_t kept = 0;
  for (const auto& [size, id] : spares) {
    if (kept < kSpares && bytes + size <= limits.bytes) {
      ++kept;
      bytes += size;
    } else {
      unlink((folder + "/" + id + ".spare").c_str());
    }
  }
}

}  // namespace

std::string DefaultFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return std::string(state) + "/floppykit/undo";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] == '/' ? home : "/") +
         "/.local/state/floppykit/undo";
}

// --- Change and Record -------------------------------------------------------------------

std::string Change::Verb() const {
  const bool removed = files_removed + folders_removed > 0;
  const bool written = files_written + folders_written > 0;
  if (emptied) return "emptied";
  if (written && !removed) return "written";
  return "changed";
}

std::string Change::Files() const {
  if (emptied) return Count(files_removed, "file", "files");
  if (Verb() == "written") return Count(files_written, "file", "files");
  return Count(files_removed + files_written, "file", "files");
}

std::string Change::Folders() const {
  if (emptied) return Count(folders_removed, "folder", "folders");
  if (Verb() == "written") return Count(folders_written, "folder", "folders");
  return Count(folders_removed + folders_written, "folder", "folders");
}

std::string Record::Line() const {
  const std::string time = began.size() >= 16 ? began.substr(11, 5) : began;
  const std::string what =
      put_back ? "put back " + time : change.Verb() + " by " + program + " " + time;
  if (!ended) return what + ", cut short";
  return what + ", " + change.Files() + " " + change.Folders();
}

std::vector<Record> RecordsOf(const std::string& folder, const std::string& disk) {
  std::string medium;
  bool medium_read = false;
  std::vector<Record> records;
  const std::vector<std::string> ids = RecordIds(ListFolder(folder, true));
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    std::optional<Record> record = LoadRecord(folder, *id);
    if (!record || record->disk != disk) continue;
    if (record->device) {
      if (!medium_read) {
        ImageStore store;
        std::uint8_t boot[fat::kBootSectorSize];
        if (store.Open(disk) == Error::kNone && store.Read(0, boot, sizeof boot) == Error::kNone)
          medium = MediumOf(boot);
        medium_read = true;
      }
      if (record->medium != medium) continue;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

std::optional<PutBackPlan> PlanPutBack(const std::string& folder, const std::string& disk,
                                       const std::string& id) {
  std::vector<Record> records = RecordsOf(folder, disk);
  const auto chosen = std::find_if(records.begin(), records.end(),
                                   [&](const Record& record) { return record.id == id; });
  if (chosen == records.end()) return std::nullopt;
  PutBackPlan plan;
  plan.runs.assign(records.begin(), chosen + 1);
  const Record& newest = plan.runs.front();
  Layout now;
  ImageStore store;
  plan.changed_since = !newest.ended || ReadDisk(disk, now, store) != Error::kNone ||
                       AllHash(now.TablesHash(newest.end_all), now, store,
                               newest.written_clusters) != newest.end_all;
  // Between two runs, the older one's end must be the newer one's start.
  for (std::size_t i = 1; i < plan.runs.size(); ++i) {
    if (!plan.runs[i].ended || plan.runs[i].end_tables != plan.runs[i - 1].start_tables)
      plan.changed_since = true;
  }
  return plan;
}

// --- The keeper ----------------------------------------------------------------------------

// Tells the thread beside a run, once, whether to write the run's first ".txt": only once its
// ".undo" holds the record on the host's disk (a ".txt" never comes first, see RecordIds), and
// not where the record failed.
class FirstText {
 public:
  // The first word counts.
  void Tell(bool write) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (told_ != Told::kNot) return;
      told_ = write ? Told::kWrite : Told::kSkip;
    }
    told_now_.notify_one();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    told_now_.wait(lock, [this] { return told_ != Told::kNot; });
    return told_ == Told::kWrite;
  }

 private:
  enum class Told { kNot, kWrite, kSkip };
  std::mutex mutex_;
  std::condition_variable told_now_;
  Told told_ = Told::kNot;
};

struct Keeper::Session {
  std::string disk;
  std::string id;
  std::uint32_t tag = 0;  // of its pieces: see TagOf
  bool put_back = false;
  bool failed = false;
  int fd = -1;             // the ".undo"
  std::uint64_t end = 0;   // of the pieces in the ".undo"
  std::uint64_t size = 0;  // of the ".undo": its pieces, then zeros or a spare's old bytes
  std::uint64_t opening = 0;
  fat::MediumIdentity identity;  // the file or device it began on
  Layout start;
  // By cluster: in use when the run began and not saved yet. A write that touches none of
  // these (a cluster free at the start, a directory saved whole) costs a look at one bit.
  std::vector<bool> unsaved;
  std::vector<bool> written;  // by cluster
  // By cluster, where `known` holds what the run's writes left in it (its slot + 1), where all
  // of it is known: from a write of the whole cluster, or from a directory's bytes at the start
  // with what was written into it since. 0: not written, or written only in part where the rest
  // is not known; kReadBack: the outcome of a write to it is not known.
  static constexpr std::uint32_t kReadBack = ~std::uint32_t{0};
  // At most this much is kept: the clusters written past it are read at the end, so that a
  // run that fills a big disk does not hold what it wrote.
  static constexpr std::size_t kMostKnownBytes = std::size_t{4} << 20;
  std::vector<std::uint32_t> known_at;
  std::vector<std::uint8_t> known;
  std::vector<std::uint32_t> directory_at;  // by cluster: its index in start.directories + 1

  // What a write left in `count` bytes of the cluster from `within` on.
  void Note(std::uint32_t cluster, std::size_t within, const std::uint8_t* bytes, std::size_t count,
            bool made) {
    const std::size_t cluster_bytes = start.g.ClusterBytes();
    std::uint32_t& at = known_at[cluster];
    if (!made || (at == kReadBack && count < cluster_bytes)) {
      at = kReadBack;
      return;
    }
    if (at == 0 || at == kReadBack) {
      const std::uint32_t directory = directory_at[cluster];
      if (count < cluster_bytes && directory == 0) return;         // the rest is read at the end
      if (known.size() + cluster_bytes > kMostKnownBytes) return;  // so is all of it
      at = static_cast<std::uint32_t>(known.size() / cluster_bytes) + 1;
      if (count < cluster_bytes) {
        const std::vector<std::uint8_t>& was = start.directories[directory - 1].bytes;
        known.insert(known.end(), was.begin(), was.end());
      } else {
        known.resize(known.size() + cluster_bytes);
      }
    }
    std::memcpy(&known[(at - 1) * cluster_bytes + within], bytes, count);
  }
  // The bytes the run's writes left in the cluster, when all are known; else nullptr.
  const std::uint8_t* Known(std::uint32_t cluster) const {
    const std::uint32_t at = known_at[cluster];
    return at == 0 || at == kReadBack ? nullptr : &known[(at - 1) * start.g.ClusterBytes()];
  }
  std::string header;  // the ".txt" as it stands from the start
  // Removes older records while the run goes on, then writes the first ".txt" when told; it
  // touches none of the keeper's state but `first_text`, and is joined before the ".txt" is
  // written again or removed, and when the session goes.
  std::thread pruner;
  FirstText first_text;

  ~Session() { Settle(); }
  // The thread beside the run done, its ".txt" written or not.
  void Settle() {
    first_text.Tell(false);
    if (pruner.joinable()) pruner.join();
  }

  // The pieces after the last, on the host's disk when this returns true. Where they do not
  // fit in the file it grows by `room` zeros more, which later pieces fill in place: a sync
  // that does not grow the file does not wait for the host's journal. Zeros end the record
  // for a reader, as any bytes that are no whole piece do.
  bool Keep(std::vector<std::uint8_t>& pieces, std::size_t room) {
    const std::size_t kept = pieces.size();
    if (end + kept > size) pieces.resize(kept + room, 0);
    if (!PutAll(fd, pieces.data(), pieces.size(), end) || fdatasync(fd) != 0) return false;
    size = std::max<std::uint64_t>(size, end + pieces.size());
    end += kept;
    return true;
  }
};

Keeper::Keeper(std::string folder, Limits limits, std::string program)
    : folder_(std::move(folder)), limits_(limits), program_(std::move(program)) {}

Keeper::~Keeper() {
  if (readying_.joinable()) readying_.join();
  for (const auto& session : sessions_)
    if (session->fd >= 0) close(session->fd);
  if (installed_) {
    fat::SetWriteWatch(nullptr);
    installed_keeper = nullptr;
  }
}

void Keeper::Install() {
  fat::SetWriteWatch(this);
  installed_keeper = this;
  installed_ = true;
}

Keeper* Keeper::Installed() { return installed_keeper; }

void Keeper::ReadyAhead() {
  if (!keeping() || readying_.joinable()) return;
  try {
    readying_ = std::thread([this, folder = folder_, limits = limits_] {
      ready_spares_ = ReadySpares(folder, limits);
    });
  } catch (const std::system_error&) {
    // Without a thread the first record takes the folder as it finds it.
  }
}

void Keeper::Drop(Session& session, const std::string& why) {
  if (session.failed) return;
  session.failed = true;
  session.Settle();
  if (session.fd >= 0) close(session.fd);
  session.fd = -1;
  if (!session.id.empty()) {
    unlink((folder_ + "/" + session.id + ".txt").c_str());
    unlink((folder_ + "/" + session.id + ".undo").c_str());
    SyncFolder(folder_);
  }
  const std::string trouble = NameOf(session.disk) + ": no way back kept: " + why;
  if (std::find(troubles_.begin(), troubles_.end(), trouble) == troubles_.end())
    troubles_.push_back(trouble);
}

Keeper::Session* Keeper::Start(ImageStore& store) {
  auto owned = std::make_unique<Session>();
  Session& session = *owned;
  sessions_.push_back(std::move(owned));
  session.disk = store.path();
  session.put_back = putting_back_;
  session.opening = store.opening();
  if (store.Identify(session.identity) != Error::kNone ||
      ReadLayout(store, session.start) != Error::kNone) {
    Drop(session, "the disk holds no FAT that can be read");
    return &session;
  }
  if (std::string why = MakeFolders(folder_); !why.empty()) {
    Drop(session, why);
    return &session;
  }
  // Readying ends before the run's id is made: a run takes only spares older than itself.
  const bool readied = readying_.joinable();
  if (readied) readying_.join();
  session.id = NewId(++started_);
  session.tag = TagOf(session.id);
  const std::string sectors = folder_ + "/" + session.id + ".undo";
  const Layout& start = session.start;
  const Geometry& g = start.g;
  std::ostringstream header;
  header << "floppykit undo record\n"
         << "disk: " << session.disk << "\n"
         << "name: " << NameOf(session.disk) << "\n"
         << "folder: " << session.disk.substr(0, session.disk.rfind('/') + 1) << "\n"
         << "device: " << (store.block_device() ? "yes" : "no") << "\n"
         << "medium: " << start.medium << "\n"
         << "program: " << program_ << "\n"
         << "kind: " << (session.put_back ? "put back" : "run") << "\n"
         << "began: " << Now() << "\n"
         << "start tables: " << start.TablesHash() << "\n";
  session.header = header.str();
  // The record and all of the disk's tables in one write and one sync: the disk's first write
  // waits for it. Written over a spare, the sync does not wait for the host's journal, and the
  // spare's new name needs none (see ListFolder); a new file's name in the folder takes a sync
  // of the folder more.
  const std::string told = RecordPieceBytes(session.header, session.id);
  std::vector<std::uint8_t> pieces;
  std::size_t size = told.size() + start.tables.size() + 2 * (kPieceHead + kPieceTail);
  for (const Extent& directory : start.directories)
    size += directory.bytes.size() + kPieceHead + kPieceTail;
  pieces.reserve(size);
  AddPiece(pieces, session.tag, kRecordPiece, told.data(), told.size());
  AddPiece(pieces, session.tag, 0, start.tables.data(), start.tables.size());
  for (const Extent& directory : start.directories) {
    AddPiece(pieces, session.tag, directory.offset, directory.bytes.data(), directory.bytes.size());
  }
  // The spares readied while the program waited for the user, else those in the folder now;
  // where those readied were taken meanwhile by another program, those in the folder now.
  Spares spares = readied ? std::exchange(ready_spares_, {}) : ListSpares(folder_);
  const bool any = !spares.empty();
  session.fd = TakeSpare(folder_, std::move(spares), session.id, pieces.size(), session.size);
  if (session.fd < 0 && readied && any)
    session.fd = TakeSpare(folder_, ListSpares(folder_), session.id, pieces.size(), session.size);
  const bool fresh = session.fd < 0;
  if (fresh) session.fd = open(sectors.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (session.fd < 0) {
    const int error = errno;
    session.id.clear();
    Drop(session, "cannot create " + sectors + ": " + Reason(error));
    return &session;
  }
  // Older records go while the run goes on; where no thread can be had, at once. They take no
  // sync, so the record's sync over a spare does not wait for them; and they begin after the
  // run took its spare, so that the run never races them for one. The same thread writes the
  // readable copy once the record is synced, beside the program's work.
  std::vector<std::string> going_on;
  for (const auto& held : sessions_) going_on.push_back(held->id);
  const std::string told_path = folder_ + "/" + session.id + ".txt";
  try {
    session.pruner = std::thread([folder = folder_, limits = limits_, id = session.id, going_on,
                                  told_path, header = session.header, &first = session.first_text] {
      Prune(folder, limits, id, going_on);
      if (first.Wait()) WriteText(told_path, header);
    });
  } catch (const std::system_error&) {
    Prune(folder_, limits_, session.id, going_on);
  }
  if (!session.Keep(pieces, 0) || (fresh && !SyncFolder(folder_))) {
    Drop(session, "cannot write " + sectors + ": " + Reason(errno));
    return &session;
  }
  // Putting back writes few clusters, free ones among them: all are kept, so that undoing it
  // gives the disk back byte for byte.
  session.unsaved.assign(g.cluster_count + 2, session.put_back);
  std::size_t free_clusters = 0;
  for (std::uint32_t cluster = 2; cluster < g.cluster_count + 2; ++cluster) {
    if (fat::FatEntry(g, start.Fat(), cluster) != 0) {
      session.unsaved[cluster] = true;
    } else {
      ++free_clusters;
    }
  }
  session.written.assign(g.cluster_count + 2, false);
  session.known_at.assign(g.cluster_count + 2, 0);
  // Room for what a run that fills the free clusters leaves in them, so that noting its
  // writes does not copy what was noted before.
  session.known.reserve(std::min(free_clusters * g.ClusterBytes(), Session::kMostKnownBytes));
  session.directory_at.assign(g.cluster_count + 2, 0);
  // The sectors before the clusters (boot sector, FATs, root) are all in the record already,
  // and so is each directory's first cluster.
  for (std::size_t i = 0; i < start.directories.size(); ++i) {
    const std::uint32_t cluster = start.ClusterOf(
        static_cast<std::uint32_t>(start.directories[i].offset / g.bytes_per_sector));
    session.unsaved[cluster] = false;
    session.directory_at[cluster] = static_cast<std::uint32_t>(i + 1);
  }
  // The readable copy; the record stands without it (LoadRecord), so a failure here costs
  // nothing but the reading, and the end of the run writes it again whole.
  if (session.pruner.joinable()) {
    session.first_text.Tell(true);
  } else {
    WriteText(told_path, session.header);
  }
  return &session;
}

Error Keeper::BeforeWrite(ImageStore& store, std::uint64_t offset, std::size_t size) {
  if (!keeping() || size == 0) return Error::kNone;
  auto found = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const auto& session) { return session->disk == store.path(); });
  Session* session = found != sessions_.end() ? found->get() : nullptr;
  if (session != nullptr && !session->failed && session->opening != store.opening()) {
    // Opened again since: the name may lead to another image now, a device may hold another
    // medium. A device that keeps a disk sequence number tells another medium by it, without
    // reading its boot sector again, which on a floppy costs a turn of the disk at every call.
    std::uint8_t boot[fat::kBootSectorSize];
    fat::MediumIdentity now;
    const bool same_medium = store.block_device() && store.Identify(now) == Error::kNone &&
                             now.sequence != 0 && now.SameDisk(session->identity);
    if (!store.Holds(session->identity) ||
        (!same_medium && (store.Read(0, boot, sizeof boot) != Error::kNone ||
                          MediumOf(boot) != session->start.medium))) {
      LetGo(session->disk);
      session = nullptr;
    } else {
      session->opening = store.opening();
    }
  }
  if (session == nullptr) session = Start(store);
  if (session->failed) return Error::kNone;
  const Geometry& g = session->start.g;
  const std::uint64_t first = offset / g.bytes_per_sector;
  const std::uint64_t last = std::min<std::uint64_t>((offset + size - 1) / g.bytes_per_sector,
                                                     std::uint64_t{g.total_sectors} - 1);
  std::vector<std::uint32_t> to_save;
  if (first <= last && last >= g.data_start) {
    const std::uint32_t through = session->start.ClusterOf(static_cast<std::uint32_t>(last));
    for (std::uint32_t cluster = session->start.ClusterOf(
             static_cast<std::uint32_t>(std::max<std::uint64_t>(first, g.data_start)));
         cluster <= through && cluster < g.cluster_count + 2; ++cluster) {
      session->written[cluster] = true;
      if (session->unsaved[cluster]) to_save.push_back(cluster);
    }
  }
  if (to_save.empty()) return Error::kNone;
  std::vector<std::uint8_t> bytes(g.ClusterBytes()), pieces;
  pieces.reserve(to_save.size() * (bytes.size() + kPieceHead + kPieceTail));
  for (std::uint32_t cluster : to_save) {
    if (store.Read(g.ClusterOffset(cluster), bytes.data(), bytes.size()) != Error::kNone) {
      Drop(*session, "cluster " + std::to_string(cluster) + " cannot be read");
      return Error::kNone;
    }
    AddPiece(pieces, session->tag, g.ClusterOffset(cluster), bytes.data(), bytes.size());
  }
  // Room for 32 clusters more: a run that overwrites a cluster in use mostly goes on doing so
  // (a folder's clusters moved behind a long name, a file written where another was).
  constexpr std::size_t kRoomInClusters = 32;
  if (!session->Keep(pieces, kRoomInClusters * (bytes.size() + kPieceHead + kPieceTail))) {
    Drop(*session, "cannot write " + folder_ + "/" + session->id + ".undo: " + Reason(errno));
    return Error::kNone;
  }
  for (std::uint32_t cluster : to_save) session->unsaved[cluster] = false;
  return Error::kNone;
}

void Keeper::AfterWrite(ImageStore& store, std::uint64_t offset, const void* data, std::size_t size,
                        bool made) {
  auto found = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& session) {
    return session->disk == store.path() && session->opening == store.opening();
  });
  if (found == sessions_.end() || (*found)->failed) return;
  Session& session = **found;
  const Geometry& g = session.start.g;
  const std::uint64_t clusters_at = g.SectorOffset(g.data_start);
  const std::uint64_t cluster_bytes = g.ClusterBytes();
  const std::uint64_t end =
      std::min<std::uint64_t>(offset + size, clusters_at + g.cluster_count * cluster_bytes);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::uint64_t at = std::max(offset, clusters_at); at < end;) {
    const std::uint64_t within = (at - clusters_at) % cluster_bytes;
    const std::uint64_t through = std::min(end, at - within + cluster_bytes);
    session.Note(static_cast<std::uint32_t>((at - clusters_at) / cluster_bytes + 2), within,
                 bytes + (at - offset), through - at, made);
    at = through;
  }
}

std::optional<Record> Keeper::LetGo(const std::string& disk) {
  auto found = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const auto& session) { return session->disk == disk; });
  if (found == sessions_.end()) return std::nullopt;
  std::unique_ptr<Session> session = std::move(*found);
  sessions_.erase(found);
  if (session->failed) return std::nullopt;
  close(session->fd);
  session->fd = -1;
  Layout end;
  ImageStore store;
  if (ReadDisk(disk, end, store) != Error::kNone) return std::nullopt;  // stays cut short

  Change change;
  // Room for every line at once: its shown path lies in its layout's names, and the rest takes
  // at most 32 bytes.
  std::string list;
  list.reserve(session->start.names.size() + end.names.size() +
               32 * (session->start.items.size() + end.items.size()));
  const auto put = [&list](std::string_view part) { list.append(part); };
  const auto tell = [&](std::string_view what, const Layout& layout, const Item& item) {
    put(what);
    put(layout.Shown(item));
    if (item.folder) {
      put("\\\n");
      return;
    }
    put("  ");
    char digits[10];
    put({digits, static_cast<std::size_t>(std::to_chars(digits, std::end(digits), item.size).ptr -
                                          digits)});
    put(" bytes\n");
  };
  // Only what is left at the end is looked up among what was there at the start.
  const auto ended = end.ByPath();
  const auto started = end.items.empty() ? decltype(ended)() : session->start.ByPath();
  for (const Item& item : session->start.items) {
    if (!ended.empty() && ended.count(session->start.Path(item)) != 0) continue;
    ++(item.folder ? change.folders_removed : change.files_removed);
    tell("removed ", session->start, item);
  }
  for (const Item& item : end.items) {
    const auto was = started.find(end.Path(item));
    const Item* before = was != started.end() ? was->second : nullptr;
    if (before != nullptr && before->folder == item.folder &&
        (item.folder || (before->size == item.size && before->first_cluster == item.first_cluster &&
                         before->stamp == item.stamp)))
      continue;
    ++(item.folder ? change.folders_written : change.files_written);
    tell("wrote ", end, item);
  }
  change.emptied = change.files_removed + change.folders_removed > 0 &&
                   change.files_written + change.folders_written == 0 && end.items.empty();
  std::vector<std::uint32_t> written;
  for (std::uint32_t cluster = 2; cluster < session->written.size(); ++cluster)
    if (session->written[cluster]) written.push_back(cluster);
  const std::string end_tables = end.TablesHash();
  // What the run's writes left is where it was only while the clusters lie where they did.
  const Geometry& was = session->start.g;
  const bool same_clusters = end.g.data_start == was.data_start &&
                             end.g.ClusterBytes() == was.ClusterBytes() &&
                             end.g.cluster_count == was.cluster_count;
  std::ostringstream facts;
  facts << session->header << "ended: " << Now() << "\n"
        << "end tables: " << end_tables << "\n"
        << "end all: "
        << AllHash(end_tables, end, store, written,
                   [&](std::uint32_t cluster) {
                     return same_clusters ? session->Known(cluster) : nullptr;
                   })
        << "\n"
        << "written clusters: " << Ranges(written) << "\n"
        << "removed: " << change.files_removed << " files, " << change.folders_removed
        << " folders\n"
        << "written: " << change.files_written << " files, " << change.folders_written
        << " folders\n"
        << "emptied: " << (change.emptied ? "yes" : "no") << "\n"
        << "kept bytes: " << session->end << "\n";
  const std::string told = facts.str();
  // Not synced: a stop loses at worst the end, and the record reads as cut short.
  session->Settle();
  if (!WriteText(folder_ + "/" + session->id + ".txt", told + "\n" + list).empty())
    return std::nullopt;
  std::optional<Record> record = ParseRecord(session->id, told);
  if (record && !record->put_back) changed_.push_back(*record);
  return record;
}

std::vector<Record> Keeper::LetGoAll() {
  while (!sessions_.empty()) LetGo(sessions_.front()->disk);
  return changed_;
}

bool Keeper::PutBack(const PutBackPlan& plan, std::string& why_not) {
  if (plan.runs.empty()) {
    why_not = "there is no run to go back before";
    return false;
  }
  const std::string& disk = plan.runs.front().disk;
  // Every piece is read and checked before the first write.
  std::vector<std::vector<Extent>> pieces;
  for (const Record& run : plan.runs) {
    pieces.push_back(PiecesOf(folder_ + "/" + run.id + ".undo", run.id));
    std::erase_if(pieces.back(), [](const Extent& piece) { return piece.offset == kRecordPiece; });
    if (pieces.back().empty()) {
      why_not = "what was kept of the run of " + run.began + " is gone";
      return false;
    }
  }
  LetGo(disk);
  ImageStore store;
  if (store.Open(disk) != Error::kNone) {
    why_not = "the disk cannot be opened";
    return false;
  }
  if (store.write_protected()) {
    why_not = "the disk is write-protected";
    return false;
  }
  if (store.Lock(true) != Error::kNone) {
    why_not = "another program is using the disk";
    return false;
  }
  // A floppy swapped since the plan was made is not the disk the records are of.
  std::uint8_t boot[fat::kBootSectorSize];
  if (plan.runs.front().device && (store.Read(0, boot, sizeof boot) != Error::kNone ||
                                   MediumOf(boot) != plan.runs.front().medium)) {
    why_not = "another disk is in the drive now";
    return false;
  }
  std::erase_if(changed_, [&](const Record& record) {
    return std::any_of(plan.runs.begin(), plan.runs.end(),
                       [&](const Record& run) { return run.id == record.id; });
  });
  putting_back_ = true;
  Error error = Error::kNone;
  // The newest run first; within a run the last saved first, the tables (saved first) last.
  for (const std::vector<Extent>& run : pieces) {
    for (auto piece = run.rbegin(); piece != run.rend() && error == Error::kNone; ++piece)
      error = store.Write(piece->offset, piece->bytes.data(), piece->bytes.size());
  }
  if (error == Error::kNone) error = store.Sync();
  store.Unlock();
  putting_back_ = false;
  LetGo(disk);
  if (error != Error::kNone) {
    why_not = "the disk could not be written (DOS error " + std::to_string(Number(error)) + ")";
    return false;
  }
  return true;
}

std::vector<std::string> Keeper::Troubles() { return troubles_; }

}  // namespace dos::undo
