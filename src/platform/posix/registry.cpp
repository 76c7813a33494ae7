// The registry as a directory tree under $KVSPOOL_REGISTRY (else
// /var/lib/kvspool/registry): HKEY_LOCAL_MACHINE\A\B is the directory
// <root>/HKEY_LOCAL_MACHINE/A/B, and a value is one file "<name>.<type>" in its
// key's directory holding exactly the value's bytes.
//
// Names match without regard to ASCII case, found by scanning the directory;
// a new key or value keeps the spelling it was created with, and setting a
// value again keeps the spelling it has. A value is written to a temporary
// file that is then renamed over the old one, so a reader opens either the
// old bytes or the new, never a mixture. When a value changes its type the old
// file goes only after the new one is in place; a reader that meets both takes
// the newer, and the writer gives the new file a time after the old one's.
//
// Where Windows differs: a key component "." or "..", or a name with '/', is
// refused (ERROR_INVALID_PARAMETER) so no name leads out of the tree; names
// must fit a file name (a value name with its type suffix at most 255 bytes);
// only types with a Win32 name can be stored; symbolic links in the tree are
// neither keys nor values; temporary files of a writer that died stay behind
// (".kvtmp-*", never taken for values).
//
// Access: an open or create that asks for write access (set value, create
// subkey, delete, or the generic write or all bits) fails with
// ERROR_ACCESS_DENIED when the key's directory is not writable by the caller
// (its effective identity: a read-only mount counts too); one that asks for
// read access fails the same way when the directory is not readable. A key
// handle then allows only what it was opened for: setting or deleting a value
// through a handle opened without KEY_SET_VALUE is refused with
// ERROR_ACCESS_DENIED, as Windows does. The predefined roots allow
// everything the files allow.
#include "registry.h"

#include "backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat::posix {

namespace {

constexpr uint32_t kKeyMagic = 0x5245474Bu; // "REGK"
constexpr const char *kDefaultRoot = "/var/lib/kvspool/registry";
constexpr size_t kMaxFileName = 255;
constexpr const char *kTempPrefix = ".kvtmp-";
// A value that changes type may vanish between the scan and the open.
constexpr int kOpenAttempts = 8;

// The access-mask bits that ask for writing a key: set value, create subkey,
// create link, delete, write DAC, write owner, generic all, generic write.
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kWriteAccess =
    0x0002 | 0x0004 | 0x0020 | 0x00010000u | 0x00040000u | 0x00080000u | 0x10000000u | 0x40000000u;
// And those that ask for reading it: query value, enumerate subkeys, notify,
// generic all, generic read.
constexpr uint32_t kReadAccess = 0x0001 | 0x0008 | 0x0010 | 0x10000000u | 0x80000000u;

struct KeyObject {
    uint32_t magic = kKeyMagic;
    uint32_t access = 0;
    std::string path;
};

struct TypeName {
    uint32_t type;
    std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {0, "REG_NONE"},
    {1, "REG_SZ"},
    {2, "REG_EXPAND_SZ"},
    {3, "REG_BINARY"},
    {4, "REG_DWORD"},
    {5, "REG_DWORD_BIG_ENDIAN"},
    {6, "REG_LINK"},
    {7, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {11, "REG_QWORD"},
};

const TypeName *typeByNumber(uint32_t type) {
    for (const TypeName &entry : kTypeNames) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

const TypeName *typeBySuffix(std::string_view suffix) {
    for (const TypeName &entry : kTypeNames) {
        if (entry.name == suffix)
            return &entry;
    }
    return nullptr;
}

int32_t errorOf(int error) {
    failWithErrno(error);
    return static_cast<int32_t>(getLastError());
}

const char *hiveOf(HKey key) {
    if (key == kHkeyLocalMachine)
        return "HKEY_LOCAL_MACHINE";
    if (key == kHkeyCurrentUser)
        return "HKEY_CURRENT_USER";
    return nullptr;
}

// The directory of a predefined root or an open key; false for anything else.
// The other predefined roots and small numbers are refused before they could
// be taken for an address.
bool directoryOf(HKey key, std::string &directory) {
    if (const char *hive = hiveOf(key)) {
        const char *root = std::getenv("KVSPOOL_REGISTRY");
        directory = std::string(root && *root ? root : kDefaultRoot) + '/' + hive;
        return true;
    }
    auto value = reinterpret_cast<uintptr_t>(key);
    if (value < 0x10000 || (value >= 0x80000000u && value <= 0x800000FFu))
        return false;
    auto *object = static_cast<KeyObject *>(key);
    if (object->magic != kKeyMagic)
        return false;
    directory = object->path;
    return true;
}

// Whether key was opened with KEY_SET_VALUE (a predefined root always is).
bool maySetValues(HKey key) {
    return hiveOf(key) || (static_cast<const KeyObject *>(key)->access & kKeySetValue) != 0;
}

// Splits a subkey path at '\\' or '/', skipping empty components.
bool splitSubKey(const char *subKey, std::vector<std::string> &parts) {
    std::string_view rest = subKey ? subKey : "";
    while (!rest.empty()) {
        size_t cut = rest.find_first_of("\\/");
        std::string_view part = rest.substr(0, cut);
        if (part == "." || part == ".." || part.size() > kMaxFileName)
            return false;
        if (!part.empty())
            parts.emplace_back(part);
        rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    }
    return true;
}

enum class Kind { Directory, File, Other };

Kind kindOf(int directoryFd, const dirent *entry) {
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (fstatat(directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return Kind::Other;
        type = S_ISDIR(status.st_mode) ? DT_DIR : (S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN);
    }
    return type == DT_DIR ? Kind::Directory : (type == DT_REG ? Kind::File : Kind::Other);
}

// Calls visit(name, kind) for each entry of directory until it returns true.
// Returns 0 or the errno of opening the directory.
template <typename Visit>
int scanDirectory(const std::string &directory, Visit visit) {
    // closed on every way out, a visit that throws too
    std::unique_ptr<DIR, int (*)(DIR *)> stream(opendir(directory.c_str()), closedir);
    if (!stream)
        return errno;
    while (const dirent *entry = readdir(stream.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (visit(name, kindOf(dirfd(stream.get()), entry)))
            break;
    }
    return 0;
}

// The spelling of directory's subkey named name in any case.
int findSubKey(const std::string &directory, const std::string &name, std::string &spelling) {
    bool found = false;
    int error = scanDirectory(directory, [&](std::string_view entry, Kind kind) {
        if (kind == Kind::Directory && sameName(entry, name)) {
            spelling = entry;
            found = true;
        }
        return found;
    });
    return error ? error : (found ? 0 : ENOENT);
}

// The directory of root's subkey, created on the way when create is set.
int32_t walk(HKey root, const char *subKey, bool create, std::string &path) {
    std::vector<std::string> parts;
    if (!directoryOf(root, path))
        return kErrorInvalidHandle;
    if (!splitSubKey(subKey, parts))
        return kErrorInvalidParameter;
    if (create && hiveOf(root)) {
        // a store that cannot be made says why (no rights, a file in the way)
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error)
            return errorOf(error.value());
    }
    for (const std::string &part : parts) {
        std::string spelling;
        int error = findSubKey(path, part, spelling);
        if (error == ENOENT && create) {
            if (mkdir((path + '/' + part).c_str(), 0777) != 0 && errno != EEXIST)
                return errorOf(errno);
            error = findSubKey(path, part, spelling);
        }
        if (error)
            return error == ENOENT || error == ENOTDIR ? kErrorFileNotFound : errorOf(error);
        path += '/' + spelling;
    }
    return kErrorSuccess;
}

// Whether the caller may use directory as access asks: 0 or an error code.
int32_t checkAccess(const std::string &directory, uint32_t access) {
    int mode = ((access & kWriteAccess) ? W_OK : 0) | ((access & kReadAccess) ? R_OK : 0);
    if (mode == 0)
        return kErrorSuccess;
    int checked = faccessat(AT_FDCWD, directory.c_str(), mode | X_OK, AT_EACCESS);
    // a system call filter may refuse the newer call with EPERM: the real
    // identity is then asked, which is the effective one of a spooler
    if (checked != 0 && errno == EPERM)
        checked = faccessat(AT_FDCWD, directory.c_str(), mode | X_OK, 0);
    if (checked == 0)
        return kErrorSuccess;
    if (errno == EACCES || errno == EPERM || errno == EROFS)
        return kErrorAccessDenied;
    return errno == ENOENT || errno == ENOTDIR ? kErrorFileNotFound : errorOf(errno);
}

int32_t openKey(HKey root, const char *subKey, bool create, uint32_t access, HKey *key) {
    if (!key)
        return kErrorInvalidParameter;
    *key = nullptr;
    std::string path;
    int32_t result = walk(root, subKey, create, path);
    if (result != kErrorSuccess)
        return result;
    if ((result = checkAccess(path, access)) != kErrorSuccess)
        return result;
    auto *object = new (std::nothrow) KeyObject;
    if (!object)
        return kErrorNotEnoughMemory;
    object->access = access;
    object->path = std::move(path);
    *key = object;
    return kErrorSuccess;
}

struct ValueFile {
    std::string fileName;
    size_t nameLength; // the value name's spelling is fileName's first nameLength bytes
    const TypeName *type;
    timespec modified;
};

// Every file of directory that holds the value name (normally one).
int findValueFiles(const std::string &directory, std::string_view name,
                   std::vector<ValueFile> &files) {
    files.clear();
    return scanDirectory(directory, [&](std::string_view entry, Kind kind) {
        size_t dot = entry.rfind('.');
        if (kind != Kind::File || dot == std::string_view::npos ||
            !sameName(entry.substr(0, dot), name))
            return false;
        const TypeName *type = typeBySuffix(entry.substr(dot + 1));
        struct stat status {};
        if (type && stat((directory + '/' + std::string(entry)).c_str(), &status) == 0) {
            files.push_back({std::string(entry), dot, type, status.st_mtim});
        }
        return false;
    });
}

bool newer(const timespec &a, const timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

const ValueFile *newest(const std::vector<ValueFile> &files) {
    const ValueFile *best = nullptr;
    for (const ValueFile &file : files) {
        if (!best || newer(file.modified, best->modified))
            best = &file;
    }
    return best;
}

bool validValueName(std::string_view name) {
    return name.find('/') == std::string_view::npos;
}

bool readAll(int fd, uint8_t *data, size_t count, size_t &got) {
    got = 0;
    while (got < count) {
        ssize_t n = pread(fd, data + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const uint8_t *data, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Gives the file of fd a time after that of each file in files but keep
// (which it replaces in place): a reader that meets the new file beside an
// old one tells them apart by their times alone, and the old one may carry
// the same time (a clock that moves in ticks) or a later one (a clock set
// back since). The store's file system is taken to keep nanoseconds.
bool makeNewest(int fd, const std::vector<ValueFile> &files, const std::string &keep) {
    const ValueFile *latest = nullptr;
    for (const ValueFile &file : files) {
        if (file.fileName != keep && (!latest || newer(file.modified, latest->modified)))
            latest = &file;
    }
    struct stat status {};
    if (!latest || (fstat(fd, &status) == 0 && newer(status.st_mtim, latest->modified)))
        return true;
    timespec times[2] = {{0, UTIME_OMIT}, latest->modified};
    if (++times[1].tv_nsec == 1000000000L) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
    }
    return futimens(fd, times) == 0;
}

// A fresh temporary file in directory; -1 with errno on failure.
int createTemporary(const std::string &directory, std::string &path) {
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = directory + '/' + kTempPrefix + std::to_string(getpid()) + '-' +
               std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::atomic<RegistryTypeChangeWindow> typeChangeWindow{nullptr};
std::atomic<void *> typeChangeContext{nullptr};

} // namespace

void setRegistryTypeChangeWindow(RegistryTypeChangeWindow window, void *context) {
    typeChangeContext = context;
    typeChangeWindow = window;
}

int32_t regOpenKeyEx(HKey root, const char *subKey, uint32_t, uint32_t access, HKey *key) {
    return openKey(root, subKey, false, access, key);
}

int32_t regCreateKeyEx(HKey root, const char *subKey, uint32_t access, HKey *key) {
    return openKey(root, subKey, true, access, key);
}

int32_t regQueryValueEx(HKey key, const char *name, uint32_t *type, uint8_t *data, uint32_t *size) {
    std::string directory;
    if (!directoryOf(key, directory))
        return kErrorInvalidHandle;
    std::string_view valueName = name ? name : "";
    if (!validValueName(valueName))
        return kErrorFileNotFound;
    if (data && !size)
        return kErrorInvalidParameter;
    std::vector<ValueFile> files;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (int error = findValueFiles(directory, valueName, files))
            return error == ENOENT ? kErrorFileNotFound : errorOf(error);
        const ValueFile *file = newest(files);
        if (!file)
            return kErrorFileNotFound;
        int fd =
            open((directory + '/' + file->fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue;
        if (fd < 0)
            return errorOf(errno);
        struct stat status {};
        int32_t result = kErrorSuccess;
        if (fstat(fd, &status) != 0) {
            result = errorOf(errno);
        } else if (static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
            result = kErrorNotEnoughMemory;
        } else {
            auto length = static_cast<uint32_t>(status.st_size);
            if (type)
                *type = file->type->type;
            size_t got = 0;
            if (!data) {
                if (size)
                    *size = length;
            } else if (*size < length) {
                *size = length;
                result = kErrorMoreData;
            } else if (!readAll(fd, data, length, got)) {
                result = errorOf(errno);
            } else {
                *size = static_cast<uint32_t>(got); // less only if someone cut the file
            }
        }
        close(fd);
        return result;
    }
    return kErrorFileNotFound;
}

int32_t regSetValueEx(HKey key, const char *name, uint32_t type, const uint8_t *data,
                      uint32_t size) {
    std::string directory;
    if (!directoryOf(key, directory))
        return kErrorInvalidHandle;
    std::string_view valueName = name ? name : "";
    const TypeName *typeName = typeByNumber(type);
    if (!validValueName(valueName) || !typeName || (!data && size > 0) ||
        valueName.size() + 1 + typeName->name.size() > kMaxFileName)
        return kErrorInvalidParameter;
    if (!maySetValues(key))
        return kErrorAccessDenied;
    std::vector<ValueFile> files;
    if (int error = findValueFiles(directory, valueName, files))
        return error == ENOENT ? kErrorFileNotFound : errorOf(error);
    const ValueFile *existing = newest(files);
    std::string fileName(existing ? existing->fileName.substr(0, existing->nameLength)
                                  : std::string(valueName));
    fileName += '.';
    fileName += typeName->name;

    std::string temporary;
    int fd = createTemporary(directory, temporary);
    if (fd < 0)
        return errorOf(errno);
    bool written =
        writeAll(fd, data, size) && makeNewest(fd, files, fileName) && fdatasync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || rename(temporary.c_str(), (directory + '/' + fileName).c_str()) != 0) {
        error = written ? errno : error;
        unlink(temporary.c_str());
        return errorOf(error);
    }
    bool typeChanged = false;
    for (const ValueFile &old : files)
        typeChanged = typeChanged || old.fileName != fileName;
    if (RegistryTypeChangeWindow window = typeChangeWindow; window && typeChanged)
        window(typeChangeContext);
    for (const ValueFile &old : files) {
        if (old.fileName != fileName)
            unlink((directory + '/' + old.fileName).c_str());
    }
    return kErrorSuccess;
}

int32_t regDeleteValue(HKey key, const char *name) {
    std::string directory;
    if (!directoryOf(key, directory))
        return kErrorInvalidHandle;
    if (!maySetValues(key))
        return kErrorAccessDenied;
    std::string_view valueName = name ? name : "";
    if (!validValueName(valueName))
        return kErrorFileNotFound;
    std::vector<ValueFile> files;
    if (int error = findValueFiles(directory, valueName, files))
        return error == ENOENT ? kErrorFileNotFound : errorOf(error);
    if (files.empty())
        return kErrorFileNotFound;
    for (const ValueFile &file : files) {
        if (unlink((directory + '/' + file.fileName).c_str()) != 0 && errno != ENOENT)
            return errorOf(errno);
    }
    return kErrorSuccess;
}

int32_t regDeleteKey(HKey root, const char *subKey) {
    std::vector<std::string> parts;
    if (!subKey || !splitSubKey(subKey, parts) || parts.empty())
        return kErrorInvalidParameter;
    std::string path;
    if (int32_t result = walk(root, subKey, false, path); result != kErrorSuccess)
        return result;
    bool hasSubKeys = false;
    std::vector<std::string> ours;
    int error = scanDirectory(path, [&](std::string_view entry, Kind kind) {
        size_t dot = entry.rfind('.');
        if (kind == Kind::Directory)
            hasSubKeys = true;
        else if (entry.substr(0, std::strlen(kTempPrefix)) == kTempPrefix ||
                 (kind == Kind::File && dot != std::string_view::npos &&
                  typeBySuffix(entry.substr(dot + 1))))
            ours.emplace_back(entry);
        return hasSubKeys;
    });
    if (error)
        return errorOf(error);
    if (hasSubKeys)
        return kErrorAccessDenied; // as Windows answers for a key with subkeys
    for (const std::string &file : ours)
        unlink((path + '/' + file).c_str());
    if (rmdir(path.c_str()) != 0)
        return errno == ENOTEMPTY || errno == EEXIST ? kErrorAccessDenied : errorOf(errno);
    return kErrorSuccess;
}

int32_t regCloseKey(HKey key) {
    std::string directory;
    if (!directoryOf(key, directory))
        return kErrorInvalidHandle;
    if (hiveOf(key))
        return kErrorSuccess;
    auto *object = static_cast<KeyObject *>(key);
    object->magic = 0;
    delete object;
    return kErrorSuccess;
}

namespace {

struct ValueName {
    std::string name; // as spelt in the store
    uint32_t type;    // kRegSz, kRegDword, ...
};

// The subkeys and values of an open key (or a predefined root), each list
// in name order with ASCII case ignored. A value whose type is being changed
// by a writer is listed once, with its newer type. Returns a Win32 error code.
int32_t listKey(HKey key, std::vector<std::string> &subKeys, std::vector<ValueName> &values) {
    subKeys.clear();
    values.clear();
    std::string directory;
    if (!directoryOf(key, directory))
        return kErrorInvalidHandle;
    std::vector<ValueFile> files;
    int error = scanDirectory(directory, [&](std::string_view entry, Kind kind) {
        size_t dot = entry.rfind('.');
        if (kind == Kind::Directory) {
            subKeys.emplace_back(entry);
        } else if (kind == Kind::File && dot != std::string_view::npos &&
                   entry.substr(0, std::strlen(kTempPrefix)) != kTempPrefix) {
            const TypeName *type = typeBySuffix(entry.substr(dot + 1));
            struct stat status {};
            if (type && stat((directory + '/' + std::string(entry)).c_str(), &status) == 0)
                files.push_back({std::string(entry), dot, type, status.st_mtim});
        }
        return false;
    });
    if (error == ENOENT && hiveOf(key))
        return kErrorSuccess; // a store that has no key yet is empty
    if (error)
        return error == ENOENT ? kErrorFileNotFound : errorOf(error);
    auto lower = [](std::string text) {
        for (char &c : text)
            c = asciiLower(c);
        return text;
    };
    auto byName = [&](const std::string &a, const std::string &b) { return lower(a) < lower(b); };
    std::sort(subKeys.begin(), subKeys.end(), byName);
    for (const ValueFile &file : files) {
        std::string name = file.fileName.substr(0, file.nameLength);
        auto same = std::find_if(values.begin(), values.end(),
                                 [&](const ValueName &v) { return sameName(v.name, name); });
        if (same == values.end()) {
            values.push_back({name, file.type->type});
            continue;
        }
        std::vector<ValueFile> both;
        findValueFiles(directory, name, both);
        if (const ValueFile *best = newest(both))
            same->type = best->type->type;
    }
    std::sort(values.begin(), values.end(),
              [&](const ValueName &a, const ValueName &b) { return byName(a.name, b.name); });
    return kErrorSuccess;
}

// Hands out one name of a listing, as RegEnumKeyExA and RegEnumValueA do.
int32_t nameOut(const std::string &found, char *name, uint32_t *nameSize) {
    if (!name || !nameSize)
        return kErrorInvalidParameter;
    if (found.size() >= *nameSize)
        return kErrorMoreData;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *nameSize = static_cast<uint32_t>(found.size());
    return kErrorSuccess;
}

} // namespace

// The store keeps no order of its own: the entries are enumerated in name
// order, listed again for every index.
int32_t regEnumKeyEx(HKey key, uint32_t index, char *name, uint32_t *nameSize) {
    std::vector<std::string> subKeys;
    std::vector<ValueName> values;
    if (int32_t result = listKey(key, subKeys, values); result != kErrorSuccess)
        return result;
    if (index >= subKeys.size())
        return kErrorNoMoreItems;
    return nameOut(subKeys[index], name, nameSize);
}

int32_t regEnumValue(HKey key, uint32_t index, char *name, uint32_t *nameSize, uint32_t *type) {
    std::vector<std::string> subKeys;
    std::vector<ValueName> values;
    if (int32_t result = listKey(key, subKeys, values); result != kErrorSuccess)
        return result;
    if (index >= values.size())
        return kErrorNoMoreItems;
    int32_t result = nameOut(values[index].name, name, nameSize);
    if (result == kErrorSuccess && type)
        *type = values[index].type;
    return result;
}

} // namespace plat::posix
