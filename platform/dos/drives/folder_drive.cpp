#include "platform/dos/drives/folder_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/cp437/cp437.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/host_failure.h"
#include "platform/posix/write_all.h"

namespace dos {
namespace {

// The geometry a folder drive reports: 512-byte sectors in 32 KiB clusters, with no more
// clusters than keep the byte count within a signed 32-bit number.
constexpr std::uint32_t kBytesPerSector = 512;
constexpr std::uint32_t kSectorsPerCluster = 64;
constexpr std::uint64_t kClusterBytes = kBytesPerSector * kSectorsPerCluster;
constexpr std::uint64_t kMaxClusters = INT32_MAX / kClusterBytes;

// One entry of a host directory as DOS sees it.
struct HostEntry {
  std::string host_name;
  std::string dos_name;  // "NAME.EXT" in capitals
  std::string order;     // the 11-character entry form, for name order
  struct stat status {};
  bool stated = false;  // status holds what the entry leads to
  bool link = false;    // the entry itself is a symbolic link
};

bool IsReadOnly(const struct stat& status) { return (status.st_mode & 0222) == 0; }

// What a folder's shown entries take as a disk would: a file its size in clusters, a
// directory one cluster; at most what a folder drive reports in all.
std::uint64_t UsedClusters(const std::vector<HostEntry>& entries) {
  std::uint64_t used = 0;
  for (const HostEntry& entry : entries) {
    const auto size = static_cast<std::uint64_t>(entry.status.st_size);
    used += S_ISDIR(entry.status.st_mode) ? 1 : (size + kClusterBytes - 1) / kClusterBytes;
  }
  return std::min(used, kMaxClusters);
}

// A link is never read-only: writing it replaces the link, never what it leads to.
bool IsReadOnly(const HostEntry& entry) { return !entry.link && IsReadOnly(entry.status); }

// A path as the host is asked about it: a name relative to a directory held open, or a
// whole path (AT_FDCWD).
struct HostPath {
  int directory;
  const char* name;
};

// The drive's own folder, held open as a call last found it there: the host is asked about
// the entries in it relative to it, so that it walks the folder's own path once, not at
// every lookup. The folder itself (its listing, its space) is asked about by its path.
class DriveFolder {
 public:
  explicit DriveFolder(std::string path) : path_(std::move(path)) {}
  ~DriveFolder() { LetGo(); }
  DriveFolder(const DriveFolder&) = delete;
  DriveFolder& operator=(const DriveFolder&) = delete;

  // Whether the folder is there now, which is then held open; the host's reason is noted
  // when it is not, and nothing is held.
  bool Look(struct stat& status) {
    LetGo();
    ++looks_;
    const int descriptor = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      NoteHostFailure(path_, "cannot read", errno);
      return false;
    }
    if (::fstat(descriptor, &status) != 0) {
      NoteHostFailure(path_, "cannot read", errno);
      ::close(descriptor);
      return false;
    }
    descriptor_ = descriptor;
    return true;
  }
  // Holds the folder no longer: the host may unmount what it lies on.
  void LetGo() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }
  // Which look holds the folder now (0: none): an entry held open under another look may lie
  // in another folder now.
  std::uint64_t Holding() const { return descriptor_ >= 0 ? looks_ : 0; }
  const std::string& path() const { return path_; }
  // A path of the drive (the folder's path, a "/" and more) as the host is asked about it:
  // what lies below the folder held open relative to it; anything else by its whole path.
  HostPath At(const std::string& path) const {
    if (descriptor_ >= 0 && path.size() > path_.size() + 1 && path[path_.size()] == '/' &&
        path[path_.size() + 1] != '/' && path.compare(0, path_.size(), path_) == 0)
      return {descriptor_, path.c_str() + path_.size() + 1};
    return {AT_FDCWD, path.c_str()};
  }
  // The entry `name` of a host folder of the drive, the same way; an entry of the drive's
  // folder itself is named as it is, else `joined` gets the whole path named.
  HostPath At(const std::string& folder, const std::string& name, std::string& joined) const {
    if (descriptor_ >= 0 && folder == path_) return {descriptor_, name.c_str()};
    joined = folder + "/" + name;
    return At(joined);
  }

 private:
  std::string path_;
  int descriptor_ = -1;
  std::uint64_t looks_ = 0;
};

// A host file held open to be looked at by its descriptor (O_PATH: it is not opened for
// reading or writing); closed when it goes.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  ~HeldFile() { Close(); }

  // Holds what the entry is now (a link itself, not what it leads to); false when nothing
  // can be held.
  bool Open(const HostPath& entry) {
    Close();
    descriptor_ = ::openat(entry.directory, entry.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return descriptor_ >= 0;
  }
  bool Look(struct stat& status) const {
    return descriptor_ >= 0 && ::fstat(descriptor_, &status) == 0;
  }
  void Close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

DosStamp StampOf(std::time_t when) {
  // The files of a folder copied one after another mostly share their second, and each copy
  // looks at a second file in between (the file its output goes to): the last two seconds
  // converted are kept.
  struct Converted {
    std::time_t when = -1;
    std::tm local{};
  };
  static Converted kept[2];
  static std::size_t older = 0;
  Converted* found = kept[0].when == when ? &kept[0] : kept[1].when == when ? &kept[1] : nullptr;
  if (found == nullptr) {
    found = &kept[older];
    older = 1 - older;
    localtime_r(&when, &found->local);
    found->when = when;
  }
  const std::tm& local = found->local;
  const int year = local.tm_year + 1900;
  if (year < 1980) return DosStamp{};
  if (year > 2107) return DosStamp::From(2107, 12, 31, 23, 59, 58);
  return DosStamp::From(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

std::time_t TimeOf(DosStamp stamp) {
  std::tm local{};
  local.tm_year = stamp.Year() - 1900;
  local.tm_mon = stamp.Month() - 1;
  local.tm_mday = stamp.Day();
  local.tm_hour = stamp.Hour();
  local.tm_min = stamp.Minute();
  local.tm_sec = stamp.Second();
  local.tm_isdst = -1;
  return std::mktime(&local);
}

DirEntry DirEntryOf(const std::string& dos_name, const struct stat& status) {
  DirEntry entry;
  const std::size_t dot = dos_name.find('.');
  entry.name = dos_name.substr(0, dot);
  if (dot != std::string::npos && dos_name != "." && dos_name != "..")
    entry.extension = dos_name.substr(dot + 1);
  else
    entry.name = dos_name;
  if (S_ISDIR(status.st_mode)) {
    entry.attributes = attribute::kDirectory;
  } else {
    entry.attributes = attribute::kArchive;
    if (IsReadOnly(status)) entry.attributes |= attribute::kReadOnly;
    entry.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), UINT32_MAX));
  }
  return entry;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// A host name (UTF-8) in code page 437: each character as its code, and as "_" each
// character the code page lacks and each byte that is not UTF-8; `lost` tells whether there
// was any such.
std::string InCodePage(std::string_view host, bool& lost) {
  lost = false;
  std::string codes;
  codes.reserve(host.size());
  for (std::size_t at = 0; at < host.size();) {
    const std::optional<char32_t> character = pc::NextUtf8(host, at);
    const std::optional<std::uint8_t> code = character ? pc::Cp437CodeOf(*character) : std::nullopt;
    if (!code) lost = true;
    codes += code ? static_cast<char>(*code) : '_';
  }
  return codes;
}

// The DOS name a host name is as it stands, in capitals: empty when a character of it is
// not in the code page or it is no 8.3 name, so that the entry needs an alias.
std::string DirectName(std::string_view host) {
  if (IsAscii(host)) return CanonicalName(host);
  bool lost = false;
  const std::string codes = InCodePage(host, lost);
  return lost ? std::string() : CanonicalName(codes);
}

// The alias field made of a host name's codes: capitals, blanks and full stops left out,
// anything DOS does not allow as "_".
std::string AliasField(std::string_view codes, std::size_t width) {
  std::string field;
  for (char character : codes) {
    if (field.size() == width) break;
    if (character == ' ' || character == '.') continue;
    field += IsNameCharacter(character) ? Capital(character) : '_';
  }
  return field;
}

// The first free "~N" alias for a host name's codes; `next` remembers per alias stem where
// to go on, so that a folder of many similar names is not searched from ~1 every time.
std::string MakeAlias(std::string_view codes, const std::unordered_set<std::string>& taken,
                      std::map<std::string, int>& next) {
  while (!codes.empty() && codes.front() == '.') codes.remove_prefix(1);
  const std::size_t dot = codes.rfind('.');
  const std::string_view base = codes.substr(0, dot);
  const std::string extension =
      dot == std::string_view::npos ? std::string() : "." + AliasField(codes.substr(dot + 1), 3);
  const std::string full_base = AliasField(base, 8);
  int& number = next[full_base + extension];
  while (true) {
    const std::string tail = "~" + std::to_string(++number);
    std::string alias =
        full_base.substr(0, 8 - tail.size()) + tail + (extension == "." ? "" : extension);
    if (taken.count(alias) == 0) return alias;
  }
}

// Whether a host directory entry of this type is shown: files and directories are; a link,
// or a file system that does not tell the type, needs a look at what the entry leads to.
enum class Shown { kYes, kNo, kAfterStat };

Shown ShownByType(unsigned char type) {
  switch (type) {
    case DT_REG:
    case DT_DIR:
      return Shown::kYes;
    case DT_LNK:
    case DT_UNKNOWN:
      return Shown::kAfterStat;
    default:
      return Shown::kNo;
  }
}

// Looks at a host entry: what it leads to, when that is a file or a directory, and whether
// it is a symbolic link itself. `type` is what the directory says of it (DT_UNKNOWN when it
// says nothing).
bool StatShown(int directory, const char* name, unsigned char type, HostEntry& entry) {
  entry.link = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (::fstatat(directory, name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    entry.link = S_ISLNK(entry.status.st_mode);
  }
  if (type != DT_UNKNOWN || entry.link) {
    if (::fstatat(directory, name, &entry.status, 0) != 0) return false;
  }
  return S_ISREG(entry.status.st_mode) || S_ISDIR(entry.status.st_mode);
}

// An entry named by a path, of a type not told yet.
bool StatShown(const HostPath& path, HostEntry& entry) {
  return StatShown(path.directory, path.name, DT_UNKNOWN, entry);
}

// The entries of a directory that only a look at what they lead to tells shown or not
// (links, entries of a type the directory does not tell), each with what that look found.
using LookedAt = std::vector<std::pair<std::string, bool>>;

// The host directory open at `descriptor`, which it closes: its files and directories
// (broken links, pipes, sockets, devices and entries that cannot be looked at left out), in
// no particular order. Without `with_status` only links and entries of unknown type are
// looked at, to tell whether they are shown (noted in `looked_at` where given); `stated`
// tells which entries carry their status.
bool ReadHostDirectory(int descriptor, bool with_status, std::vector<HostEntry>& entries,
                       LookedAt* looked_at = nullptr) {
  entries.clear();
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    ::close(descriptor);
    return false;
  }
  while (const dirent* found = ::readdir(directory)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    const Shown shown = ShownByType(found->d_type);
    if (shown == Shown::kNo) continue;
    HostEntry& entry = entries.emplace_back();
    if (with_status || shown == Shown::kAfterStat) {
      const bool is_shown = StatShown(descriptor, found->d_name, found->d_type, entry);
      if (looked_at != nullptr && shown == Shown::kAfterStat)
        looked_at->emplace_back(name, is_shown);
      if (!is_shown) {
        entries.pop_back();
        continue;
      }
      entry.stated = true;
    }
    entry.host_name = name;
  }
  ::closedir(directory);
  return true;
}

bool ReadHost(const HostPath& folder, bool with_status, std::vector<HostEntry>& entries) {
  const int descriptor =
      ::openat(folder.directory, folder.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return descriptor >= 0 && ReadHostDirectory(descriptor, with_status, entries);
}

// Gives every entry its DOS name and points to them in host name order. Names that are 8.3
// names of the code page already keep them in capitals (the first in host name order when
// two differ only in case); the rest get aliases in host name order.
std::vector<HostEntry*> NameHost(std::vector<HostEntry>& entries) {
  std::vector<HostEntry*> by_host;
  by_host.reserve(entries.size());
  for (HostEntry& entry : entries) by_host.push_back(&entry);
  std::sort(by_host.begin(), by_host.end(),
            [](const HostEntry* a, const HostEntry* b) { return a->host_name < b->host_name; });
  std::unordered_set<std::string> taken;
  taken.reserve(entries.size());
  std::map<std::string, int> next;
  for (HostEntry* entry : by_host) {
    std::string name = DirectName(entry->host_name);
    if (!name.empty() && taken.insert(name).second) entry->dos_name = std::move(name);
  }
  for (HostEntry* entry : by_host) {
    if (!entry->dos_name.empty()) continue;
    bool lost = false;
    entry->dos_name = MakeAlias(InCodePage(entry->host_name, lost), taken, next);
    taken.insert(entry->dos_name);
  }
  return by_host;
}

// The host directory's files and directories with their DOS names and status; `in_order`
// points to them in DOS name order.
bool ListHost(const HostPath& folder, std::vector<HostEntry>& entries,
              std::vector<HostEntry*>& in_order) {
  if (!ReadHost(folder, true, entries)) return false;
  in_order = NameHost(entries);
  for (HostEntry* entry : in_order) entry->order = EntryForm(entry->dos_name);
  // Host order is often DOS order already (names in capitals).
  const auto by_order = [](const HostEntry* a, const HostEntry* b) { return a->order < b->order; };
  if (!std::is_sorted(in_order.begin(), in_order.end(), by_order))
    std::sort(in_order.begin(), in_order.end(), by_order);
  return true;
}

// The host folders known to tell letter case apart, each with the change time it had then.
// A folder that ignores letter case (a casefolded folder, a FAT or NTFS file system mounted
// there) cannot become one or stop being one without its device or change time changing.
class CaseSensitiveFolders {
 public:
  bool Known(const struct stat& folder) const {
    const auto found = folders_.find({folder.st_dev, folder.st_ino});
    return found != folders_.end() && found->second.tv_sec == folder.st_ctim.tv_sec &&
           found->second.tv_nsec == folder.st_ctim.tv_nsec;
  }
  void Note(const struct stat& folder) {
    folders_[{folder.st_dev, folder.st_ino}] = folder.st_ctim;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, timespec> folders_;
};

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The DOS names of host folders as a lookup gives them (NameHost over a reading that looks
// only at links and entries of unknown type), each table kept while its folder is provably
// unchanged, so that a folder of many long names is not read and named again for every
// lookup. A kept folder is watched with inotify where the host has it; else its change and
// modification times tell, which the host stamps in ticks of its clock: a table made within
// the tick of the folder's last change is used once and not kept, as a change later in that
// tick would leave the times as they are. What a link leads to may change while its folder
// does not, so the entries that had to be looked at are looked at again at every use.
class FolderNames {
 public:
  struct Table {
    std::unordered_map<std::string, std::string> host_names;  // by DOS name
    LookedAt looked_at;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    int watch = -1;  // the inotify watch; -1 when the times tell
  };

  // `drive` is the drive's folder, which the folders named lie in.
  FolderNames(const DriveFolder& drive, FolderWatching watching)
      : drive_(drive), watching_(watching) {}
  ~FolderNames() {
    if (inotify_ >= 0) ::close(inotify_);
  }
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;

  // The table of a folder, made afresh when the folder may have changed since the last one;
  // nullptr when it cannot be read.
  const Table* TableOf(const std::string& folder) {
    TakeEvents();
    if (const auto kept = tables_.find(folder); kept != tables_.end()) {
      if (StillTrue(folder, kept->second)) return &kept->second;
      Forget(kept);
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    Table table;
    if (!Make(folder, table)) return nullptr;
    if (table.watch < 0 && !Before(After(table.changed), now)) {
      unkept_ = std::move(table);
      return &unkept_;
    }
    if (made_.size() == kKept) Forget(tables_.find(made_.front()));
    made_.push_back(folder);
    return &(tables_[folder] = std::move(table));
  }

 private:
  static constexpr std::size_t kKept = 16;
  static constexpr std::uint32_t kNameChanges =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

  // The end of the tick a folder time was stamped in. Times in whole seconds come from a
  // file system that keeps no finer ones (FAT keeps two seconds).
  static timespec After(const timespec& stamp) {
    timespec tick{2, 0};
    if (stamp.tv_nsec != 0) ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
    timespec end{stamp.tv_sec + tick.tv_sec, stamp.tv_nsec + tick.tv_nsec};
    if (end.tv_nsec >= 1000000000) {
      end.tv_sec += 1;
      end.tv_nsec -= 1000000000;
    }
    return end;
  }

  bool Make(const std::string& folder, Table& table) {
    const HostPath at = drive_.At(folder);
    const int descriptor = ::openat(at.directory, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0) return false;
    if (::fstat(descriptor, &status) != 0) {
      ::close(descriptor);
      return false;
    }
    table.device = status.st_dev;
    table.inode = status.st_ino;
    table.modified = status.st_mtim;
    table.changed = status.st_ctim;
    // The watch goes on the directory opened, whatever becomes of its path meanwhile.
    if (Inotify() >= 0)
      table.watch =
          ::inotify_add_watch(inotify_, ("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
                              kNameChanges);
    std::vector<HostEntry> entries;
    if (!ReadHostDirectory(descriptor, false, entries, &table.looked_at)) return false;
    NameHost(entries);
    table.host_names.reserve(entries.size());
    for (HostEntry& entry : entries)
      table.host_names.emplace(std::move(entry.dos_name), std::move(entry.host_name));
    return true;
  }

  // Whether the folder at the path is the one the table was made of, unchanged.
  bool StillTrue(const std::string& folder, const Table& table) const {
    struct stat status {};
    const HostPath at = drive_.At(folder);
    if (::fstatat(at.directory, at.name, &status, 0) != 0 || status.st_dev != table.device ||
        status.st_ino != table.inode)
      return false;
    if (table.watch < 0 &&
        (Before(status.st_mtim, table.modified) || Before(table.modified, status.st_mtim) ||
         Before(status.st_ctim, table.changed) || Before(table.changed, status.st_ctim)))
      return false;
    HostEntry ignored;
    std::string joined;
    for (const auto& [name, shown] : table.looked_at)
      if (StatShown(drive_.At(folder, name, joined), ignored) != shown) return false;
    return true;
  }

  int Inotify() {
    if (watching_ == FolderWatching::kInotify && inotify_ == -1 && !inotify_tried_) {
      inotify_tried_ = true;
      inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    return inotify_;
  }

  // Forgets the tables of every folder whose watch reported a change.
  void TakeEvents() {
    if (inotify_ < 0) return;
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        at += static_cast<ssize_t>(sizeof event + event.len);
        for (auto table = tables_.begin(); table != tables_.end();) {
          const auto next = std::next(table);
          if ((event.mask & IN_Q_OVERFLOW) != 0 || table->second.watch == event.wd)
            Forget(table, (event.mask & IN_IGNORED) == 0);
          table = next;
        }
      }
    }
  }

  // Drops a table, and its watch unless `unwatch` is false (the host removed it already) or
  // another kept table shares it (two paths to one folder).
  void Forget(std::map<std::string, Table>::iterator table, bool unwatch = true) {
    const int watch = table->second.watch;
    made_.erase(std::find(made_.begin(), made_.end(), table->first));
    tables_.erase(table);
    const bool shared = std::any_of(tables_.begin(), tables_.end(), [watch](const auto& other) {
      return other.second.watch == watch;
    });
    if (unwatch && watch >= 0 && !shared) ::inotify_rm_watch(inotify_, watch);
  }

  const DriveFolder& drive_;
  FolderWatching watching_;
  std::map<std::string, Table> tables_;  // by host path
  std::deque<std::string> made_;         // the folders of tables_, the oldest first
  Table unkept_;
  int inotify_ = -1;
  bool inotify_tried_ = false;
};

// The host file last written in place and how our write left it. Writing the same bytes
// with the same time into it again would change nothing in it while it still is just as we
// left it (the same file, size, times and links): COPY ... > NULL, command after command,
// writes the same line. Any other write, by us or another program, changes its change time
// (the kernel gives a change that follows a look at the times a fresh fine-grained time),
// and so does every change to its names: a rename, a link, a removal.
struct WrittenInPlace {
  static constexpr std::size_t kMostBytes = 64 * 1024;  // bigger writes are not kept
  std::string target;
  std::string bytes;
  DosStamp stamp;
  struct stat left {};
  // A file of the drive's folder itself is held open while the drive holds the folder, under
  // its DOS name and host name (see FolderVolume::FoundHeld): a look at it then needs no
  // lookup of its name.
  HeldFile held;
  std::uint64_t held_under = 0;  // the look that holds the folder (DriveFolder::Holding)
  std::string dos_name, host_name;

  bool Unchanged(const struct stat& now) const {
    return now.st_dev == left.st_dev && now.st_ino == left.st_ino && now.st_mode == left.st_mode &&
           now.st_nlink == left.st_nlink && now.st_size == left.st_size &&
           now.st_mtim.tv_sec == left.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == left.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == left.st_ctim.tv_sec && now.st_ctim.tv_nsec == left.st_ctim.tv_nsec;
  }
  bool Holds(const std::string& file, std::string_view wanted, DosStamp wanted_stamp,
             const struct stat& now) const {
    return file == target && wanted_stamp == stamp && wanted == bytes && Unchanged(now);
  }
  // Holds the file, when it is the entry `path` of the drive's folder and still as we left it,
  // and spelt as its DOS name: only such a name is the file's whatever else comes into the
  // folder (see LookUpHost); another spelling, or an alias, may go to a file put beside it.
  void Hold(const DriveFolder& drive, const VolumePath& path, const std::string& host) {
    if (path.size() != 1 || drive.Holding() == 0 || held_under == drive.Holding()) return;
    if (path.front().find('~') != std::string::npos || host != pc::Utf8Of(path.front()) ||
        DirectName(host) != path.front())
      return;
    std::string joined;
    struct stat now {};
    held_under = 0;
    if (!held.Open(drive.At(drive.path(), host, joined)) || !held.Look(now) || !Unchanged(now)) {
      held.Close();
      return;
    }
    held_under = drive.Holding();
    dos_name = path.front();
    host_name = host;
  }
};

// What a folder drive learns of its folders, kept from one volume to the next.
struct FolderKnowledge {
  FolderKnowledge(std::string path, FolderWatching watching)
      : folder(std::move(path)), names(folder, watching) {}
  DriveFolder folder;
  CaseSensitiveFolders case_sensitive;
  FolderNames names;
  std::optional<WrittenInPlace> written_in_place;
  // The drive's folder as a call last found it there, held open since (see DriveFolder).
  std::optional<struct stat> root_status;
};

// The entry of a host directory that has a DOS name, with its status: kFileNotFound when
// there is none, kPathNotFound when the directory cannot be read. The same entry as a whole
// listing names so, but only what decides it is looked at. `status` is the directory's.
Error LookUpHost(const std::string& folder, const struct stat& status, const std::string& dos_name,
                 FolderKnowledge& known, HostEntry& found) {
  if (dos_name.empty()) return Error::kFileNotFound;
  found.dos_name = dos_name;
  found.stated = true;
  // The name itself, all in capitals and spelt in UTF-8, comes first in host name order ("A"
  // < "a", "A" < "A.", "\u00C9" < "\u00E9"), so when it is shown it is the entry. Unless a
  // variant in other letters leads to something too: then the file system may ignore letter
  // case, and only the listing tells how the entry is really spelt. A variant that is not
  // there proves the folder tells case apart, and that is kept for as long as the folder is
  // provably the same.
  const std::string spelt = pc::Utf8Of(dos_name);
  std::string joined;
  if (dos_name.find('~') == std::string::npos && DirectName(spelt) == dos_name &&
      StatShown(known.folder.At(folder, spelt, joined), found)) {
    std::string variant = dos_name;
    const auto letter = std::find_if(variant.begin(), variant.end(), [](char c) {
      return pc::Cp437Small(static_cast<std::uint8_t>(c)) != static_cast<std::uint8_t>(c);
    });
    struct stat ignored {};
    if (letter != variant.end())
      *letter = static_cast<char>(pc::Cp437Small(static_cast<std::uint8_t>(*letter)));
    if (letter == variant.end() || known.case_sensitive.Known(status)) {
      found.host_name = spelt;
      return Error::kNone;
    }
    const std::string variant_name = pc::Utf8Of(variant);
    const HostPath at = known.folder.At(folder, variant_name, joined);
    if (::fstatat(at.directory, at.name, &ignored, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      known.case_sensitive.Note(status);
      found.host_name = spelt;
      return Error::kNone;
    }
  }
  // Which entry has the name, an alias or not, the folder's table of names tells; the entry
  // is looked at then. When it cannot be (a folder without search permission, or changed
  // meanwhile), looking at every entry, which leaves such entries out and names the rest
  // accordingly, decides.
  const FolderNames::Table* table = known.names.TableOf(folder);
  if (table == nullptr) return Error::kPathNotFound;
  const auto named = table->host_names.find(dos_name);
  if (named == table->host_names.end()) return Error::kFileNotFound;
  if (StatShown(known.folder.At(folder, named->second, joined), found)) {
    found.host_name = named->second;
    return Error::kNone;
  }
  std::vector<HostEntry> entries;
  if (!ReadHost(known.folder.At(folder), true, entries)) return Error::kPathNotFound;
  NameHost(entries);
  for (HostEntry& entry : entries) {
    if (entry.dos_name != dos_name) continue;
    found = std::move(entry);
    return Error::kNone;
  }
  return Error::kFileNotFound;
}

// Differs on purpose from the disk image's map (fat/image_store.cpp): EACCES and EPERM refuse
// one host file here, access denied, where on an image they write-protect the whole disk.
Error HostWriteError(int error) {
  switch (error) {
    case EROFS:
      return Error::kWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Error::kDiskFull;
    case EACCES:
    case EPERM:
      return Error::kAccessDenied;
    default:
      return Error::kWriteFault;
  }
}

class FolderVolume final : public Volume {
 public:
  // `root_status` is the folder as the drive last found it: looked at when the volume was
  // opened (`looked_at`), or by an earlier call, when it is looked at again only once a lookup
  // in it fails; while lookups succeed, it is there. What the drive learnt of its folders
  // (their letter case, their names) outlives the volume.
  FolderVolume(std::string root, const struct stat& root_status,
               std::shared_ptr<FolderKnowledge> known, bool looked_at)
      : root_(std::move(root)),
        root_status_(root_status),
        known_(std::move(known)),
        root_looked_at_(looked_at) {}

  // The host's free space, and as used what the folder's root holds (a file its size in
  // clusters, a directory one cluster), both within the cap: a folder that holds anything is
  // never as empty as a blank disk, however much the host has free.
  // A listing of the root just before (DIR's) has counted what it holds already.
  Error Space(DiskSpace& space) override {
    struct statvfs host {};
    if (::statvfs(root_.c_str(), &host) != 0) return Error::kNotReady;
    if (!root_used_) {
      std::vector<HostEntry> entries;
      if (!ReadHost(known_->folder.At(root_), true, entries)) return Error::kNotReady;
      root_used_ = UsedClusters(entries);
    }
    const std::uint64_t used = *root_used_;
    const std::uint64_t free =
        std::min(std::uint64_t{host.f_bavail} * host.f_frsize / kClusterBytes, kMaxClusters - used);
    space.bytes_per_sector = kBytesPerSector;
    space.sectors_per_cluster = kSectorsPerCluster;
    space.total_clusters = static_cast<std::uint32_t>(free + used);
    space.free_clusters = static_cast<std::uint32_t>(free);
    return Error::kNone;
  }

  // A folder on a read-only file system, or one the user may not write into.
  Error CheckWritable() override {
    struct statvfs host {};
    if (::statvfs(root_.c_str(), &host) != 0) return Error::kNotReady;
    if ((host.f_flag & ST_RDONLY) != 0 || ::access(root_.c_str(), W_OK) != 0)
      return Error::kWriteProtected;
    return Error::kNone;
  }

  Error ReadLabel(std::string& label) override {
    label.clear();
    return Error::kNone;
  }

  Error List(const VolumePath& directory, std::vector<DirEntry>& entries) override {
    std::string folder;
    struct stat status {};
    std::vector<HostEntry> host;
    std::vector<HostEntry*> in_order;
    if (const Error error = LookingUp([&] {
          const Error found = FindDirectory(directory, folder, status);
          if (found != Error::kNone) return found;
          return ListHost(known_->folder.At(folder), host, in_order) ? Error::kNone
                                                                     : Error::kPathNotFound;
        });
        error != Error::kNone)
      return error;
    if (directory.empty()) root_used_ = UsedClusters(host);
    entries.clear();
    if (!directory.empty()) {
      struct stat parent {};
      const std::string above = folder + "/..";
      const HostPath at = known_->folder.At(above);
      if (::fstatat(at.directory, at.name, &parent, 0) != 0) parent = status;
      entries.push_back(WithStamp(DirEntryOf(".", status), status));
      entries.push_back(WithStamp(DirEntryOf("..", parent), parent));
    }
    for (const HostEntry* entry : in_order) entries.push_back(Describe(*entry));
    return Error::kNone;
  }

  Error Stat(const VolumePath& path, DirEntry& entry) override {
    if (path.empty()) {
      if (!root_looked_at_ && LookAtRoot() == Error::kNotReady) return Error::kNotReady;
      entry = WithStamp(DirEntryOf("", root_status_), root_status_);
      return Error::kNone;
    }
    HostEntry found;
    std::string parent;
    if (const Error error = Find(path, parent, found); error != Error::kNone) return error;
    entry = Describe(found);
    return Error::kNone;
  }

  Error ReadFile(const VolumePath& path, std::string& bytes) override {
    HostEntry found;
    std::string parent;
    if (const Error error = Find(path, parent, found); error != Error::kNone) return error;
    if (S_ISDIR(found.status.st_mode)) return Error::kAccessDenied;
    return ReadHostFile(known_->folder, parent + "/" + found.host_name, bytes, &found.status);
  }

  Error WriteFile(const VolumePath& path, std::string_view bytes, DosStamp stamp) override {
    return Changing([&] { return Write(path, bytes, stamp, false); });
  }

  Error WriteInPlace(const VolumePath& path, std::string_view bytes, DosStamp stamp) override {
    return Changing([&] { return Write(path, bytes, stamp, true); });
  }

  Error DeleteFile(const VolumePath& path) override {
    return Changing([&] { return Delete(path); });
  }

  Error MakeDirectory(const VolumePath& path, DosStamp stamp) override {
    return Changing([&] { return MakeFolder(path, stamp); });
  }

  Error RemoveDirectory(const VolumePath& path) override {
    return Changing([&] { return RemoveFolder(path); });
  }

  Error SetAttributes(const VolumePath& path, std::uint8_t attributes) override {
    return Changing([&] { return SetReadOnly(path, attributes); });
  }

 private:
  // Emptying a tree takes a linked folder as the one entry of this folder that it is: the
  // link goes, and what it leads to stays where it is, as nothing below it may be removed.
  bool RemovedAsLink(const VolumePath& path, Error& error) override {
    HostEntry found;
    std::string parent;
    if (Find(path, parent, found) != Error::kNone || !found.link) return false;
    error = Changing([&] {
      if (ThroughALink(parent)) return Error::kAccessDenied;
      if (Unlink(parent + "/" + found.host_name, 0) != 0) return HostWriteError(errno);
      return Error::kNone;
    });
    return true;
  }

  Error Delete(const VolumePath& path) {
    HostEntry found;
    std::string parent;
    if (const Error error = Find(path, parent, found); error != Error::kNone) return error;
    if (S_ISDIR(found.status.st_mode) || IsReadOnly(found) || ThroughALink(parent))
      return Error::kAccessDenied;
    if (Unlink(parent + "/" + found.host_name, 0) != 0) return HostWriteError(errno);
    return Error::kNone;
  }

  Error MakeFolder(const VolumePath& path, DosStamp stamp) {
    std::string parent, name;
    HostEntry existing;
    const Error found = FindForCreate(path, parent, name, existing);
    if (found == Error::kNone) return Error::kAccessDenied;
    if (found != Error::kFileNotFound) return found;
    if (ThroughALink(parent)) return Error::kAccessDenied;
    const std::string target = parent + "/" + name;
    const HostPath at = known_->folder.At(target);
    if (::mkdirat(at.directory, at.name, 0777) != 0) {
      const Error error = HostWriteError(errno);
      return error == Error::kWriteProtected ? error : Error::kAccessDenied;
    }
    const timespec times[2] = {{0, UTIME_NOW}, {TimeOf(stamp), 0}};
    ::utimensat(at.directory, at.name, times, 0);
    return Error::kNone;
  }

  Error RemoveFolder(const VolumePath& path) {
    HostEntry found;
    std::string parent;
    const Error error = Find(path, parent, found);
    if (error == Error::kFileNotFound || (error == Error::kNone && !S_ISDIR(found.status.st_mode)))
      return Error::kPathNotFound;
    if (error != Error::kNone) return error;
    if (ThroughALink(parent)) return Error::kAccessDenied;
    const std::string target = parent + "/" + found.host_name;
    // A linked folder is an entry of this one: once the folder it leads to is empty, the
    // link goes and that folder stays.
    if (found.link) {
      std::vector<HostEntry> inside;
      if (!ReadHost(known_->folder.At(target), false, inside) || !inside.empty())
        return Error::kAccessDenied;
      if (Unlink(target, 0) != 0) return HostWriteError(errno);
      return Error::kNone;
    }
    if (Unlink(target, AT_REMOVEDIR) != 0) {
      const Error failed = HostWriteError(errno);
      return failed == Error::kWriteProtected ? failed : Error::kAccessDenied;
    }
    return Error::kNone;
  }

  // The read-only bit is the only attribute a host file keeps.
  Error SetReadOnly(const VolumePath& path, std::uint8_t attributes) {
    HostEntry found;
    std::string parent;
    if (path.empty()) return Error::kAccessDenied;
    if (const Error error = Find(path, parent, found); error != Error::kNone) return error;
    if (S_ISDIR(found.status.st_mode)) return Error::kNone;
    if (ThroughALink(parent)) return Error::kAccessDenied;
    const bool read_only = (attributes & attribute::kReadOnly) != 0;
    if (read_only == IsReadOnly(found)) return Error::kNone;
    const mode_t mode = found.status.st_mode & 07777;
    const mode_t wanted = read_only ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    const std::string target = parent + "/" + found.host_name;
    // A link has no permissions of its own, and a file with other names shares them with
    // names that may lie outside the folder: such an entry becomes a file of its own, with
    // the same bytes and time.
    if (found.link || found.status.st_nlink > 1) {
      std::string bytes;
      if (const Error error = ReadHostFile(known_->folder, target, bytes); error != Error::kNone)
        return error;
      const timespec times[2] = {{0, UTIME_NOW}, found.status.st_mtim};
      return Replace(known_->folder, target, bytes, wanted, times, "cannot write");
    }
    const HostPath at = known_->folder.At(target);
    if (::fchmodat(at.directory, at.name, wanted, AT_SYMLINK_NOFOLLOW) != 0)
      return HostWriteError(errno);
    return Error::kNone;
  }

  // unlinkat on a path of the drive; AT_REMOVEDIR removes a folder.
  int Unlink(const std::string& path, int flags) const {
    const HostPath at = known_->folder.At(path);
    return ::unlinkat(at.directory, at.name, flags);
  }

  static DirEntry WithStamp(DirEntry entry, const struct stat& status) {
    entry.stamp = StampOf(status.st_mtime);
    return entry;
  }

  static DirEntry Describe(const HostEntry& entry) {
    DirEntry described = WithStamp(DirEntryOf(entry.dos_name, entry.status), entry.status);
    if (!IsReadOnly(entry))
      described.attributes &= static_cast<std::uint8_t>(~attribute::kReadOnly);
    if (entry.host_name.front() == '.') described.attributes |= attribute::kHidden;
    return described;
  }

  // Whether a host folder of this drive is reached through a linked folder. What such a
  // folder holds lies outside the drive: it may be read, but nothing in it is ever made,
  // written, removed or given other attributes.
  bool ThroughALink(const std::string& folder) const {
    for (std::size_t end = folder.size(); end > root_.size(); end = folder.rfind('/', end - 1)) {
      struct stat status {};
      const std::string step = folder.substr(0, end);
      const HostPath at = known_->folder.At(step);
      if (::fstatat(at.directory, at.name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISLNK(status.st_mode))
        return true;
    }
    return false;
  }

  // The host folder of a directory path; kPathNotFound when a step is missing or a file.
  Error FindDirectory(const VolumePath& directory, std::string& folder, struct stat& status) {
    folder = root_;
    status = root_status_;
    HostEntry step_entry;
    for (const std::string& step : directory) {
      if (LookUpHost(folder, status, step, *known_, step_entry) != Error::kNone ||
          !S_ISDIR(step_entry.status.st_mode))
        return Error::kPathNotFound;
      folder += '/';
      folder += step_entry.host_name;
      status = step_entry.status;
    }
    return Error::kNone;
  }

  // The entry a path names and the host folder it is in; kFileNotFound when the folder is
  // there but the entry is not. The last path looked up is remembered until the volume
  // changes something.
  Error Find(const VolumePath& path, std::string& parent, HostEntry& found) {
    if (path.empty()) return Error::kFileNotFound;
    if (last_found_ && last_found_->path == path) {
      parent = last_found_->parent;
      found = last_found_->entry;
      return last_found_->error;
    }
    if (FoundHeld(path, parent, found)) return Error::kNone;
    const VolumePath directory(path.begin(), path.end() - 1);
    const Error error = LookingUp([&] {
      struct stat status {};
      const Error in_directory = FindDirectory(directory, parent, status);
      if (in_directory != Error::kNone) return in_directory;
      return LookUpHost(parent, status, path.back(), *known_, found);
    });
    last_found_ = Found{path, error, parent, found};
    return error;
  }

  // The file last written in place, found by a look at the file held open instead of a
  // lookup of its name, where it is an entry of the drive's folder held since and still just
  // as the write left it: its name then still leads to it (see WrittenInPlace).
  bool FoundHeld(const VolumePath& path, std::string& parent, HostEntry& found) const {
    const std::optional<WrittenInPlace>& written = known_->written_in_place;
    struct stat now {};
    if (!written || written->held_under == 0 || written->held_under != known_->folder.Holding() ||
        path.size() != 1 || path.front() != written->dos_name || !written->held.Look(now) ||
        !written->Unchanged(now))
      return false;
    parent = root_;
    found = HostEntry{};
    found.host_name = written->host_name;
    found.dos_name = written->dos_name;
    found.status = now;
    found.stated = true;
    return true;
  }

  // Looks the root folder up again: kNotReady when it is gone, else its status is taken as
  // it is now.
  Error LookAtRoot() {
    root_looked_at_ = true;
    struct stat now {};
    if (!known_->folder.Look(now)) {
      known_->root_status.reset();
      return Error::kNotReady;
    }
    root_status_ = now;
    known_->root_status = now;
    return Error::kNone;
  }

  // A lookup on a volume opened with the root as an earlier call found it: when it fails,
  // the root is looked at now. Gone, the drive is not ready; changed, the lookup is made
  // again under its status as it is now.
  template <typename Lookup>
  Error LookingUp(Lookup lookup) {
    const Error error = lookup();
    if (error == Error::kNone || root_looked_at_) return error;
    const struct stat before = root_status_;
    if (LookAtRoot() == Error::kNotReady) return Error::kNotReady;
    const bool same = before.st_dev == root_status_.st_dev &&
                      before.st_ino == root_status_.st_ino &&
                      before.st_ctim.tv_sec == root_status_.st_ctim.tv_sec &&
                      before.st_ctim.tv_nsec == root_status_.st_ctim.tv_nsec;
    return same ? error : lookup();
  }

  // Runs a call that changes the folder: it looks up afresh, and what was looked up before
  // it is forgotten after it.
  template <typename Call>
  Error Changing(Call call) {
    last_found_.reset();
    root_used_.reset();
    const Error error = call();
    last_found_.reset();
    root_used_.reset();
    return error;
  }

  // Find for a name about to be created: the name must be a DOS file name, so that only
  // names of this folder ever reach the host. `name` is how the host spells it: its
  // characters in UTF-8, which give that DOS name back.
  Error FindForCreate(const VolumePath& path, std::string& parent, std::string& name,
                      HostEntry& existing) {
    if (path.empty()) return Error::kAccessDenied;
    const std::string canonical = CanonicalName(path.back());
    if (canonical.empty() || canonical != path.back()) return Error::kPathNotFound;
    name = pc::Utf8Of(canonical);
    return Find(path, parent, existing);
  }

  // Writes a file of this folder. A file is normally written beside its place and renamed
  // into it, so that a failure leaves the old file whole. `in_place` writes a new file, or a
  // plain file that is this entry's only name, where it stands. A link is always replaced
  // by a file of the folder: what it leads to is never written.
  Error Write(const VolumePath& path, std::string_view bytes, DosStamp stamp, bool in_place) {
    std::string parent, name;
    HostEntry existing;
    const Error found = FindForCreate(path, parent, name, existing);
    if (found != Error::kNone && found != Error::kFileNotFound) return found;
    const bool exists = found == Error::kNone;
    if ((exists && (S_ISDIR(existing.status.st_mode) || IsReadOnly(existing))) ||
        ThroughALink(parent))
      return Error::kAccessDenied;
    const std::string target = parent + "/" + (exists ? existing.host_name : name);
    std::optional<WrittenInPlace>& written = known_->written_in_place;
    if (in_place && exists && !existing.link && written &&
        written->Holds(target, bytes, stamp, existing.status)) {
      written->Hold(known_->folder, path, existing.host_name);
      return Error::kNone;
    }
    written.reset();
    const timespec times[2] = {{0, UTIME_NOW}, {TimeOf(stamp), 0}};
    const char* const action = exists ? "cannot write" : "cannot create";
    if (in_place) {
      // Non-blocking: a pipe put in the file's place must not make the call wait.
      const int flags =
          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exists ? 0 : O_CREAT | O_EXCL);
      const HostPath at = known_->folder.At(target);
      const int descriptor = ::openat(at.directory, at.name, flags, 0666);
      if (descriptor < 0 && errno != ELOOP) {
        const int error = errno;
        NoteHostFailure(target, action, error);
        return HostWriteError(error);
      }
      struct stat status {};
      if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
          status.st_nlink == 1) {
        const bool kept = bytes.size() <= WrittenInPlace::kMostBytes;
        WrittenInPlace left;
        left.target = target;
        if (kept) left.bytes = bytes;
        left.stamp = stamp;
        const Error error = WriteOver(descriptor, status.st_size, bytes, times, target,
                                      kept ? &left.left : nullptr);
        if (error == Error::kNone && kept && left.left.st_ino != 0) {
          written = std::move(left);
          written->Hold(known_->folder, path, exists ? existing.host_name : name);
        }
        return error;
      }
      if (descriptor >= 0) ::close(descriptor);
    }
    const bool own_mode = exists && !existing.link;
    return Replace(known_->folder, target, bytes,
                   own_mode ? std::optional<mode_t>(existing.status.st_mode & 07777) : std::nullopt,
                   times, action);
  }

  // Puts a new file in an entry's place: written beside it and renamed into it, so that a
  // failure leaves the old entry whole. Without `mode` the file gets the usual permissions.
  // A failure is noted as `action` on the target.
  static Error Replace(const DriveFolder& drive, const std::string& target, std::string_view bytes,
                       std::optional<mode_t> mode, const timespec (&times)[2], const char* action) {
    const auto refused = [&target, action](int error) {
      NoteHostFailure(target, action, error);
      return HostWriteError(error);
    };
    const std::string temporary = TemporaryNear(target);
    const HostPath temporary_at = drive.At(temporary), target_at = drive.At(target);
    const int descriptor = ::openat(temporary_at.directory, temporary_at.name,
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return refused(errno);
    if (mode) ::fchmod(descriptor, *mode);
    Error result = WriteOver(descriptor, 0, bytes, times, target);
    if (result == Error::kNone && ::renameat(temporary_at.directory, temporary_at.name,
                                             target_at.directory, target_at.name) != 0)
      result = refused(errno);
    if (result != Error::kNone) ::unlinkat(temporary_at.directory, temporary_at.name, 0);
    return result;
  }

  // What a host file holds; kAccessDenied for anything but a plain file. `listed` is the
  // file's status as a lookup just found it, or nullptr.
  static Error ReadHostFile(const DriveFolder& drive, const std::string& file, std::string& bytes,
                            const struct stat* listed = nullptr) {
    // Non-blocking and checked again after opening: a pipe put in the file's place between
    // the listing and the open must not make the call wait.
    const HostPath at = drive.At(file);
    const int descriptor = ::openat(at.directory, at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
      const int error = errno;
      NoteHostFailure(file, "cannot read", error);
      return error == EACCES ? Error::kAccessDenied : Error::kFileNotFound;
    }
    struct stat status {};
    Error result = Error::kNone;
    bytes.clear();
    // A file that reads as long as the lookup said needs no look of its own; one that reads
    // otherwise is looked at before it is read on, so that a pipe or a device put in its
    // place is never read without end.
    bool looked_at = listed == nullptr || !S_ISREG(listed->st_mode);
    const auto is_file = [&] {
      return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    };
    if (looked_at && !is_file()) {
      result = Error::kAccessDenied;
    } else {
      // A read one byte longer than the file says comes short at its end, so a file as long
      // as it says takes one read; one that grew meanwhile is read on.
      const auto size = static_cast<std::size_t>(looked_at ? status.st_size : listed->st_size);
      std::size_t have = 0;
      bytes.resize(size + 1);
      while (true) {
        const ssize_t got = ::read(descriptor, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (!looked_at && got != static_cast<ssize_t>(size)) {
          const int read_error = errno;
          looked_at = true;
          if (!is_file()) {
            result = Error::kAccessDenied;
            have = 0;
            break;
          }
          errno = read_error;
        }
        looked_at = true;
        if (got < 0) {
          NoteHostFailure(file, "cannot read", errno);
          result = Error::kReadFault;
        }
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == bytes.size())
          bytes.resize(2 * bytes.size());
        else if (have >= size)
          break;
      }
      bytes.resize(have);
    }
    ::close(descriptor);
    return result;
  }

  // Gives an open file of `old_size` bytes exactly these bytes and times, and closes it; a
  // failure is noted as the target's.
  // `left`, when given, gets the file's status as the write leaves it (st_ino 0 when unknown).
  static Error WriteOver(int descriptor, off_t old_size, std::string_view bytes,
                         const timespec (&times)[2], const std::string& target,
                         struct stat* left = nullptr) {
    const auto size = static_cast<off_t>(bytes.size());
    bool written = posix::WriteAll(descriptor, bytes) &&
                   (old_size <= size || ::ftruncate(descriptor, size) == 0);
    int error = errno;
    if (written) ::futimens(descriptor, times);
    if (written && left != nullptr && ::fstat(descriptor, left) != 0) left->st_ino = 0;
    if (::close(descriptor) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written) return Error::kNone;
    NoteHostFailure(target, "cannot write", error);
    return HostWriteError(error);
  }

  static std::string TemporaryNear(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    return target.substr(0, slash + 1) + ".floppykit-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + ".tmp";
  }

  // A DOS call that names a file looks it up more than once on one volume (whether it is a
  // directory, what it is, what it holds).
  struct Found {
    VolumePath path;
    Error error;
    std::string parent;
    HostEntry entry;
  };

  std::string root_;
  struct stat root_status_;
  std::shared_ptr<FolderKnowledge> known_;
  bool root_looked_at_;  // by this volume, or by the drive when it opened it
  std::optional<Found> last_found_;
  // The clusters the root's entries take, as the volume last counted them; forgotten, as
  // last_found_ is, when the volume changes something.
  std::optional<std::uint64_t> root_used_;
};

class FolderDrive final : public Drive {
 public:
  FolderDrive(std::string folder, FolderWatching watching)
      : folder_(folder), known_(std::make_shared<FolderKnowledge>(std::move(folder), watching)) {}

  // The folder is looked at by the first call; later ones take it as that found it, held
  // open, until a lookup in it fails (see FolderVolume) or the drives are let go (Sync).
  Error Open(std::unique_ptr<Volume>& volume) override {
    if (known_->root_status) {
      volume = std::make_unique<FolderVolume>(folder_, *known_->root_status, known_, false);
      return Error::kNone;
    }
    struct stat status {};
    if (!known_->folder.Look(status)) return Error::kNotReady;
    known_->root_status = status;
    volume = std::make_unique<FolderVolume>(folder_, status, known_, true);
    return Error::kNone;
  }

  std::string Describe() override { return "folder " + folder_; }

  // The program lets its drives go (it waits for the user, or ends): the folder is held no
  // longer, so that the host may unmount what it lies on, and the next call looks at it
  // afresh.
  Error Sync() override {
    known_->folder.LetGo();
    if (known_->written_in_place) known_->written_in_place->held.Close();
    known_->root_status.reset();
    return Error::kNone;
  }

  bool InsertBlankDisk(std::string& why_not) override {
    why_not = "a folder drive takes no disks";
    return false;
  }

 private:
  std::string folder_;
  std::shared_ptr<FolderKnowledge> known_;
};

class EmptyDrive final : public Drive {
 public:
  Error Open(std::unique_ptr<Volume>&) override { return Error::kNotReady; }
  std::string Describe() override { return "no disk"; }
  bool InsertBlankDisk(std::string& why_not) override {
    why_not = "this drive takes no disks";
    return false;
  }
};

}  // namespace

std::unique_ptr<Drive> MakeFolderDrive(std::string host_folder, FolderWatching watching) {
  return std::make_unique<FolderDrive>(std::move(host_folder), watching);
}

std::unique_ptr<Drive> MakeEmptyDrive() { return std::make_unique<EmptyDrive>(); }

}  // namespace dos
