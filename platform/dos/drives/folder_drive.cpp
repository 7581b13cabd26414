#include "platform/dos/drives/folder_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <optional>
#include <unordered_set>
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

// A link is never read-only: writing it replaces the link, never what it leads to.
bool IsReadOnly(const HostEntry& entry) { return !entry.link && IsReadOnly(entry.status); }

// Whether the drive's own folder is there; the host's reason is noted when it is not.
bool FolderThere(const std::string& folder, struct stat& status) {
  if (::stat(folder.c_str(), &status) != 0) {
    NoteHostFailure(folder, "cannot read", errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) return true;
  NoteHostFailure(folder, "cannot read", ENOTDIR);
  return false;
}

DosStamp StampOf(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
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

// Whether a host name may have the direct name `name`: a quick look that leaves out most
// names of a folder before DirectName decides. A name in UTF-8 takes one to three bytes for
// each code, and may end in a full stop that is no part of its DOS name ("a." is "A").
bool MayBeNamed(std::string_view host, std::string_view name) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.size() < name.size() || host.size() > 3 * name.size()) return false;
  return static_cast<unsigned char>(host.front()) >= 128 || Capital(host.front()) == name.front();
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

// The host directory's files and directories (broken links, pipes, sockets, devices and
// entries that cannot be looked at left out), in no particular order. Without `with_status`
// only links and entries of unknown type are looked at, to tell whether they are shown;
// `stated` tells which entries carry their status.
bool ReadHost(const std::string& folder, bool with_status, std::vector<HostEntry>& entries) {
  entries.clear();
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return false;
  const int descriptor = ::dirfd(directory);
  while (const dirent* found = ::readdir(directory)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    const Shown shown = ShownByType(found->d_type);
    if (shown == Shown::kNo) continue;
    HostEntry& entry = entries.emplace_back();
    if (with_status || shown == Shown::kAfterStat) {
      if (!StatShown(descriptor, found->d_name, found->d_type, entry)) {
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
bool ListHost(const std::string& folder, std::vector<HostEntry>& entries,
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

// The entry of a host directory that has a DOS name, with its status: kFileNotFound when
// there is none, kPathNotFound when the directory cannot be read. The same entry as a whole
// listing names so, but only what decides it is looked at. `status` is the directory's.
Error LookUpHost(const std::string& folder, const struct stat& status, const std::string& dos_name,
                 CaseSensitiveFolders& case_sensitive, HostEntry& found) {
  if (dos_name.find('~') != std::string::npos) {
    // It may be an alias, and aliases depend on every name of the directory. Its type tells
    // whether an entry is shown, so only the entry found is looked at, unless it cannot be
    // (a folder without search permission, or changed meanwhile): then looking at every
    // entry, which leaves such entries out and names the rest accordingly, decides.
    std::vector<HostEntry> entries;
    for (const bool with_status : {false, true}) {
      if (!ReadHost(folder, with_status, entries)) return Error::kPathNotFound;
      NameHost(entries);
      const auto match =
          std::find_if(entries.begin(), entries.end(),
                       [&dos_name](const HostEntry& entry) { return entry.dos_name == dos_name; });
      if (match == entries.end()) return Error::kFileNotFound;
      if (match->stated ||
          StatShown(AT_FDCWD, (folder + "/" + match->host_name).c_str(), DT_UNKNOWN, *match)) {
        found = std::move(*match);
        return Error::kNone;
      }
    }
    return Error::kFileNotFound;
  }
  // No alias has a name without "~": the entry is the first shown one in host name order
  // whose direct name is `dos_name`.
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
  if (DirectName(spelt) == dos_name &&
      StatShown(AT_FDCWD, (folder + "/" + spelt).c_str(), DT_UNKNOWN, found)) {
    std::string variant = dos_name;
    const auto letter = std::find_if(variant.begin(), variant.end(), [](char c) {
      return pc::Cp437Small(static_cast<std::uint8_t>(c)) != static_cast<std::uint8_t>(c);
    });
    struct stat ignored {};
    if (letter != variant.end())
      *letter = static_cast<char>(pc::Cp437Small(static_cast<std::uint8_t>(*letter)));
    if (letter == variant.end() || case_sensitive.Known(status)) {
      found.host_name = spelt;
      return Error::kNone;
    }
    if (::fstatat(AT_FDCWD, (folder + "/" + pc::Utf8Of(variant)).c_str(), &ignored,
                  AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      case_sensitive.Note(status);
      found.host_name = spelt;
      return Error::kNone;
    }
  }
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return Error::kPathNotFound;
  DIR* directory = ::fdopendir(descriptor);
  if (directory == nullptr) {
    ::close(descriptor);
    return Error::kPathNotFound;
  }
  std::vector<std::pair<std::string, unsigned char>> candidates;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (MayBeNamed(name, dos_name) && DirectName(name) == dos_name)
      candidates.emplace_back(name, entry->d_type);
  }
  std::sort(candidates.begin(), candidates.end());
  Error result = Error::kFileNotFound;
  for (const auto& [name, type] : candidates) {
    if (ShownByType(type) == Shown::kNo || !StatShown(descriptor, name.c_str(), type, found))
      continue;
    found.host_name = name;
    result = Error::kNone;
    break;
  }
  ::closedir(directory);
  return result;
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
  // `root_status` is what the drive found when it opened the volume: one call looks at the
  // folder once. What the drive learnt of its folders' letter case outlives the volume.
  FolderVolume(std::string root, const struct stat& root_status,
               std::shared_ptr<CaseSensitiveFolders> case_sensitive)
      : root_(std::move(root)),
        root_status_(root_status),
        case_sensitive_(std::move(case_sensitive)) {}

  // The host's free space, and as used what the folder's root holds (a file its size in
  // clusters, a directory one cluster), both within the cap: a folder that holds anything is
  // never as empty as a blank disk, however much the host has free.
  Error Space(DiskSpace& space) override {
    struct statvfs host {};
    std::vector<HostEntry> entries;
    if (::statvfs(root_.c_str(), &host) != 0 || !ReadHost(root_, true, entries))
      return Error::kNotReady;
    std::uint64_t used = 0;
    for (const HostEntry& entry : entries) {
      const auto size = static_cast<std::uint64_t>(entry.status.st_size);
      used += S_ISDIR(entry.status.st_mode) ? 1 : (size + kClusterBytes - 1) / kClusterBytes;
    }
    used = std::min(used, kMaxClusters);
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
    if (const Error error = FindDirectory(directory, folder, status); error != Error::kNone)
      return error;
    std::vector<HostEntry> host;
    std::vector<HostEntry*> in_order;
    if (!ListHost(folder, host, in_order)) return Error::kPathNotFound;
    entries.clear();
    if (!directory.empty()) {
      struct stat parent {};
      if (::stat((folder + "/..").c_str(), &parent) != 0) parent = status;
      entries.push_back(WithStamp(DirEntryOf(".", status), status));
      entries.push_back(WithStamp(DirEntryOf("..", parent), parent));
    }
    for (const HostEntry* entry : in_order) entries.push_back(Describe(*entry));
    return Error::kNone;
  }

  Error Stat(const VolumePath& path, DirEntry& entry) override {
    if (path.empty()) {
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
    return ReadHostFile(parent + "/" + found.host_name, bytes);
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
      if (::unlink((parent + "/" + found.host_name).c_str()) != 0) return HostWriteError(errno);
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
    if (::unlink((parent + "/" + found.host_name).c_str()) != 0) return HostWriteError(errno);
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
    if (::mkdir(target.c_str(), 0777) != 0) {
      const Error error = HostWriteError(errno);
      return error == Error::kWriteProtected ? error : Error::kAccessDenied;
    }
    const timespec times[2] = {{0, UTIME_NOW}, {TimeOf(stamp), 0}};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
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
      if (!ReadHost(target, false, inside) || !inside.empty()) return Error::kAccessDenied;
      if (::unlink(target.c_str()) != 0) return HostWriteError(errno);
      return Error::kNone;
    }
    if (::rmdir(target.c_str()) != 0) {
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
      if (const Error error = ReadHostFile(target, bytes); error != Error::kNone) return error;
      const timespec times[2] = {{0, UTIME_NOW}, found.status.st_mtim};
      return Replace(target, bytes, wanted, times, "cannot write");
    }
    if (::fchmodat(AT_FDCWD, target.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0)
      return HostWriteError(errno);
    return Error::kNone;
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
      if (::lstat(folder.substr(0, end).c_str(), &status) != 0 || S_ISLNK(status.st_mode))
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
      if (LookUpHost(folder, status, step, *case_sensitive_, step_entry) != Error::kNone ||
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
    struct stat status {};
    const VolumePath directory(path.begin(), path.end() - 1);
    Error error = FindDirectory(directory, parent, status);
    if (error == Error::kNone)
      error = LookUpHost(parent, status, path.back(), *case_sensitive_, found);
    last_found_ = Found{path, error, parent, found};
    return error;
  }

  // Runs a call that changes the folder: it looks up afresh, and what was looked up before
  // it is forgotten after it.
  template <typename Call>
  Error Changing(Call call) {
    last_found_.reset();
    const Error error = call();
    last_found_.reset();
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
    const timespec times[2] = {{0, UTIME_NOW}, {TimeOf(stamp), 0}};
    const char* const action = exists ? "cannot write" : "cannot create";
    if (in_place) {
      // Non-blocking: a pipe put in the file's place must not make the call wait.
      const int flags =
          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exists ? 0 : O_CREAT | O_EXCL);
      const int descriptor = ::open(target.c_str(), flags, 0666);
      if (descriptor < 0 && errno != ELOOP) {
        const int error = errno;
        NoteHostFailure(target, action, error);
        return HostWriteError(error);
      }
      struct stat status {};
      if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
          status.st_nlink == 1)
        return WriteOver(descriptor, status.st_size, bytes, times, target);
      if (descriptor >= 0) ::close(descriptor);
    }
    const bool own_mode = exists && !existing.link;
    return Replace(target, bytes,
                   own_mode ? std::optional<mode_t>(existing.status.st_mode & 07777) : std::nullopt,
                   times, action);
  }

  // Puts a new file in an entry's place: written beside it and renamed into it, so that a
  // failure leaves the old entry whole. Without `mode` the file gets the usual permissions.
  // A failure is noted as `action` on the target.
  static Error Replace(const std::string& target, std::string_view bytes,
                       std::optional<mode_t> mode, const timespec (&times)[2], const char* action) {
    const auto refused = [&target, action](int error) {
      NoteHostFailure(target, action, error);
      return HostWriteError(error);
    };
    const std::string temporary = TemporaryNear(target);
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return refused(errno);
    if (mode) ::fchmod(descriptor, *mode);
    Error result = WriteOver(descriptor, 0, bytes, times, target);
    if (result == Error::kNone && ::rename(temporary.c_str(), target.c_str()) != 0)
      result = refused(errno);
    if (result != Error::kNone) ::unlink(temporary.c_str());
    return result;
  }

  // What a host file holds; kAccessDenied for anything but a plain file.
  static Error ReadHostFile(const std::string& file, std::string& bytes) {
    // Non-blocking and checked again after opening: a pipe put in the file's place between
    // the listing and the open must not make the call wait.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
      const int error = errno;
      NoteHostFailure(file, "cannot read", error);
      return error == EACCES ? Error::kAccessDenied : Error::kFileNotFound;
    }
    struct stat status {};
    Error result = Error::kNone;
    bytes.clear();
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
      result = Error::kAccessDenied;
    } else {
      // A read one byte longer than the file says comes short at its end, so a file as long
      // as it says takes one read; one that grew meanwhile is read on.
      const auto size = static_cast<std::size_t>(status.st_size);
      std::size_t have = 0;
      bytes.resize(size + 1);
      while (true) {
        const ssize_t got = ::read(descriptor, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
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
  static Error WriteOver(int descriptor, off_t old_size, std::string_view bytes,
                         const timespec (&times)[2], const std::string& target) {
    const auto size = static_cast<off_t>(bytes.size());
    bool written = posix::WriteAll(descriptor, bytes) &&
                   (old_size <= size || ::ftruncate(descriptor, size) == 0);
    int error = errno;
    if (written) ::futimens(descriptor, times);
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
  std::shared_ptr<CaseSensitiveFolders> case_sensitive_;
  std::optional<Found> last_found_;
};

class FolderDrive final : public Drive {
 public:
  explicit FolderDrive(std::string folder) : folder_(std::move(folder)) {}

  Error Open(std::unique_ptr<Volume>& volume) override {
    struct stat status {};
    if (!FolderThere(folder_, status)) return Error::kNotReady;
    volume = std::make_unique<FolderVolume>(folder_, status, case_sensitive_);
    return Error::kNone;
  }

  std::string Describe() override { return "folder " + folder_; }

  bool InsertBlankDisk(std::string& why_not) override {
    why_not = "a folder drive takes no disks";
    return false;
  }

 private:
  std::string folder_;
  std::shared_ptr<CaseSensitiveFolders> case_sensitive_ = std::make_shared<CaseSensitiveFolders>();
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

std::unique_ptr<Drive> MakeFolderDrive(std::string host_folder) {
  return std::make_unique<FolderDrive>(std::move(host_folder));
}

std::unique_ptr<Drive> MakeEmptyDrive() { return std::make_unique<EmptyDrive>(); }

}  // namespace dos
