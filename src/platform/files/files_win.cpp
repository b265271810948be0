// Files on Windows: sizes, tests, enumerations, the recursive listing, temporary names, the
// whole-file reads and writes, the walk that keeps to the link rules, and the private folders.
// Paths are UTF-8 here and extended-length wide paths for the system.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/internal.h"
#include "platform/syscalls.h"
#include "twsupport/settings.h"
#include "twsupport/user_interface.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <io.h>
#include <sddl.h>
#include <winioctl.h>
#include <winternl.h>

namespace twsupport::platform {
namespace {

constexpr int kMostLinks = 40;

// HoldTemporary's lock lies far beyond any data: a byte-range lock on Windows keeps other
// handles from the bytes it covers, and the hasher and the copies read the locked file.
constexpr DWORD kLockLow = 0xFFFFFFF0u;
constexpr DWORD kLockHigh = 0x7FFFFFFFu;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A folder on the way of a walk is held without FILE_SHARE_DELETE: nobody can rename it or
// put something else at its name until the walk is done.
constexpr DWORD kSharePinned = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    void reset() {
        if (valid()) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens an entry by its extended-length path; errno set when it fails.
Handle OpenLong(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    if (path.empty()) {
        errno = ENOENT;
        return Handle();
    }
    const HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                   flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) errno = sys::ErrnoOf(::GetLastError());
    return Handle(h);
}

Handle OpenPath(const std::string& path, DWORD access, DWORD share, DWORD flags) {
    return OpenLong(sys::LongPath(path), access, share, flags);
}

struct Facts {
    DWORD attributes = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    DWORD links = 0;
    bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool reparse() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool regular() const { return !folder() && !reparse(); }
};

bool FactsOf(HANDLE h, Facts& facts) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        errno = sys::ErrnoOf(::GetLastError());
        return false;
    }
    facts.attributes = info.dwFileAttributes;
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // 100 ns ticks since 1601 to seconds since 1970.
    facts.modified = static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
    facts.links = info.nNumberOfLinks;
    return true;
}

// FactsOf for an entry known to lie on `volume`: the volume is not asked for again, which
// under Wine is a call to its mount manager in another process, many times the cost of the
// rest. The index comes from the system's own query, which kernel32 does not pass on.
bool FactsOnVolume(HANDLE h, std::uint64_t volume, Facts& facts) {
    using QueryFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    static const auto query = reinterpret_cast<QueryFile>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr int kFileInternalInformation = 6;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    LARGE_INTEGER index{};
    IO_STATUS_BLOCK status{};
    if (!query || query(h, &status, &index, sizeof index, kFileInternalInformation) < 0) return FactsOf(h, facts);
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        errno = sys::ErrnoOf(::GetLastError());
        return false;
    }
    facts.attributes = basic.FileAttributes;
    facts.volume = volume;
    facts.index = static_cast<std::uint64_t>(index.QuadPart);
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.modified = static_cast<std::int64_t>(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart) / 10000000u) -
                     11644473600LL;
    facts.links = standard.NumberOfLinks;
    return true;
}

// FactsOf for an entry opened without following a link at `path`. Wine opens the target of
// a Unix symbolic link even then, and shows the link only by its name: a reparse point that
// either shows counts.
bool FactsOfAt(HANDLE h, const std::wstring& path, Facts& facts, const std::uint64_t* volume = nullptr) {
    if (!(volume ? FactsOnVolume(h, *volume, facts) : FactsOf(h, facts))) return false;
    if (!facts.reparse()) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            facts.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }
    return true;
}

// The entry `name` of the open `folder`, opened without following a reparse point and found
// in that very folder, whatever path leads to it now: NtCreateFile with the folder as the
// root of the name, as openat does.
Handle OpenIn(HANDLE folder, const std::wstring& name, DWORD access) {
    using Create = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG,
                                 ULONG, ULONG, ULONG, void*, ULONG);
    using StatusToError = ULONG(WINAPI*)(LONG);
    static const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    static const auto create =
        reinterpret_cast<Create>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
    static const auto error_of = reinterpret_cast<StatusToError>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!create || !error_of) {
        errno = ENOSYS;
        return Handle();
    }
    if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring::npos) {
        errno = ENOENT;
        return Handle();
    }
    UNICODE_STRING text{};
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES entry{};
    InitializeObjectAttributes(&entry, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = INVALID_HANDLE_VALUE;
    const LONG status = create(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &entry, &io, nullptr, 0, kShareAll,
                               FILE_OPEN,
                               FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT,
                               nullptr, 0);
    if (status < 0) {
        errno = sys::ErrnoOf(error_of(status));
        return Handle();
    }
    return Handle(h);
}

// A pipe, console or device is not a file of the disk, whatever its name.
bool IsDiskHandle(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool FactsOfFd(int fd, Facts& facts) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return FactsOf(h, facts);
}

// The entry at `path`, through links when `follow`.
bool FactsOfPath(const std::string& path, bool follow, Facts& facts) {
    if (path.empty()) return false;
    const std::wstring name = sys::LongPath(path);
    const Handle h = OpenLong(name, FILE_READ_ATTRIBUTES, kShareAll, follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return h.valid() && IsDiskHandle(h.get()) && (follow ? FactsOf(h.get(), facts) : FactsOfAt(h.get(), name, facts));
}

// FactsOfPath through links, for a question that the volume does not answer (facts.volume 0).
bool KindOfPath(const std::string& path, Facts& facts) {
    if (path.empty()) return false;
    const Handle h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, 0);
    return h.valid() && IsDiskHandle(h.get()) && FactsOnVolume(h.get(), 0, facts);
}

void Describe(const Facts& facts, FileInfo& info) {
    info.device = facts.volume;
    info.inode = facts.index;
    info.size = facts.size;
    info.modified = facts.modified;
}

// Turns a handle into a descriptor (binary, not inherited); the handle is closed on failure.
int Adopt(Handle h, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        errno = EMFILE;
        return -1;
    }
    (void)h.release();
    return fd;
}

// The current user's SID, read once.
PSID UserSid() {
    static std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> data;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return data;
        DWORD size = 0;
        (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        data.resize(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, data.data(), size, &size)) data.clear();
        ::CloseHandle(token);
        return data;
    }();
    return buffer.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// TrustedInstaller, which owns the system's own folders.
bool IsTrustedInstaller(PSID sid) {
    static const std::vector<unsigned char> installer = [] {
        std::vector<unsigned char> data;
        PSID parsed = nullptr;
        if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &parsed)) {
            const auto* bytes = static_cast<const unsigned char*>(parsed);
            data.assign(bytes, bytes + ::GetLengthSid(parsed));
            ::LocalFree(parsed);
        }
        return data;
    }();
    return !installer.empty() && ::EqualSid(sid, const_cast<unsigned char*>(installer.data()));
}

bool IsUser(PSID sid) {
    const PSID user = UserSid();
    return user && sid && ::EqualSid(sid, user);
}

// Whoever may change what lies in a folder besides the user: the system and the
// administrators (the analogue of root), and the installer of the system's own files.
bool IsTrusted(PSID sid) {
    return IsUser(sid) || IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsTrustedInstaller(sid);
}

struct Security {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ~Security() {
        if (descriptor) ::LocalFree(descriptor);
    }
    bool Read(HANDLE h) {
        const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
        if (rc != ERROR_SUCCESS) errno = sys::ErrnoOf(rc);
        return rc == ERROR_SUCCESS;
    }
};

// The rights that let someone put, remove or rename an entry of a folder, or change who may.
constexpr ACCESS_MASK kFolderWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                           WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                           MAXIMUM_ALLOWED;

// True when the folder's owner or one of its access entries lets anyone but the user, the
// system and the administrators change its entries. The entries are read as written, not
// through GetEffectiveRightsFromAcl: an allowing entry for another SID is enough, whatever
// a denying entry says (denials for groups are easily got around), and an allowing entry
// of a kind that names no plain SID counts as another's.
bool OthersCanWrite(HANDLE folder) {
    Security security;
    if (!security.Read(folder)) return true;
    if (!security.owner || !IsTrusted(security.owner)) return true;
    if (!security.dacl) return true;  // a null DACL lets everyone in
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(security.dacl, &size, sizeof size, AclSizeInformation)) return true;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(security.dacl, i, &entry)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
            header->AceType == SYSTEM_AUDIT_ACE_TYPE) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kFolderWriteRights) == 0) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
        if (!IsTrusted(const_cast<DWORD*>(&allowed->SidStart))) return true;
    }
    return false;
}

bool OwnedByUser(HANDLE h) {
    Security security;
    return security.Read(h) && IsUser(security.owner);
}

// The DACL of the user alone (and the system), from the seam's private security.
PACL PrivateDacl() {
    const auto* attributes = static_cast<SECURITY_ATTRIBUTES*>(sys::PrivateSecurity());
    if (!attributes) return nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) || !present) {
        return nullptr;
    }
    return dacl;
}

// True when nobody but the user and the system has an entry in the object's DACL. (Whether
// the DACL is protected is not asked: Wine, which makes DACLs from the Unix mode, never says.)
bool IsPrivate(HANDLE h) {
    Security security;
    if (!security.Read(h) || !security.dacl) return false;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(security.dacl, &size, sizeof size, AclSizeInformation)) return false;
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(security.dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const PSID sid = const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(entry)->SidStart);
        if (!IsUser(sid) && !IsWellKnown(sid, WinLocalSystemSid)) return false;
    }
    return true;
}

// The object (opened with WRITE_DAC) gets the DACL of the user alone, protected from what
// its parent passes down: the analogue of chmod 0700.
bool MakePrivate(HANDLE h) {
    if (IsPrivate(h)) return true;
    PACL dacl = PrivateDacl();
    if (!dacl) return false;
    const DWORD rc = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) errno = sys::ErrnoOf(rc);
    return rc == ERROR_SUCCESS;
}

bool HasWildcards(const std::string& piece) { return piece.find_first_of("*?") != std::string::npos; }

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The folder that a name or pattern lives in: the current folder for a bare name.
std::string FolderOfPattern(const std::string& Pattern) {
    if (Pattern.find_first_of("/\\") == std::string::npos) return ".";
    const auto parent = GetParentFolder(Pattern);
    return parent.empty() ? "/" : parent;
}

// A reparse point that stands for another name (a symbolic link, a junction); other kinds
// (cloud placeholders, deduplicated files) are the file or folder itself. Wine gives no tag:
// any reparse point is then taken for a link.
bool IsLinkTag(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

struct Found {
    std::string name;
    DWORD attributes;
    DWORD tag;
    bool link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(tag); }
    bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Each entry of `folder`, without "." and "..", in the system's order, to `each` until it
// returns false; false when the folder cannot be read.
template <typename Each>
bool EnumerateEach(const std::string& folder, Each each) {
    std::wstring pattern = sys::LongPath(folder);
    if (pattern.empty()) return false;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (IsDotOrDotDot(data.cFileName)) continue;
        std::string name = sys::Narrow(data.cFileName);
        if (name.empty()) continue;  // not valid UTF-16: no UTF-8 name to give
        const DWORD tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
        if (!each(Found{std::move(name), data.dwFileAttributes, tag})) break;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return true;
}

// The entries of `folder`, without "." and "..", in the system's order; false when the
// folder cannot be read.
bool Enumerate(const std::string& folder, std::vector<Found>& out) {
    return EnumerateEach(folder, [&out](Found&& e) {
        out.push_back(std::move(e));
        return true;
    });
}

// A file of the user that no live process holds is what a killed run left: it goes. The
// lock is taken on the very file that is then removed, through its handle.
void RemoveIfStale(const std::string& path) {
    const Handle h = OpenPath(path, GENERIC_READ | DELETE | READ_CONTROL, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h.valid()) return;
    Facts facts;
    if (!IsDiskHandle(h.get()) || !FactsOfAt(h.get(), sys::LongPath(path), facts) || !facts.regular() ||
        !OwnedByUser(h.get())) {
        return;
    }
    OVERLAPPED at{};
    at.Offset = kLockLow;
    at.OffsetHigh = kLockHigh;
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return;
    FILE_DISPOSITION_INFO dispose{TRUE};
    (void)::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// Names of the entries of `folder` that match `piece` and pass `keep`, sorted.
template <typename Keep>
std::vector<std::string> EnumerateMatches(const std::string& folder, const std::string& piece, Keep keep,
                                          bool first_only) {
    std::vector<std::string> names;
    (void)EnumerateEach(folder, [&](Found&& e) {
        if (!MatchesPattern(e.name, piece) || !keep(e)) return true;
        names.push_back(std::move(e.name));
        return !first_only;  // the rest of a large folder is not even read
    });
    std::sort(names.begin(), names.end());
    return names;
}

void ListLevel(const std::string& folder, const std::string& Pattern, bool IncludeFolders, FileListing& out) {
    std::vector<Found> entries;
    if (!Enumerate(folder, entries)) return;
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (const auto& e : entries) {
        if (!MatchesPattern(e.name, Pattern)) continue;
        const std::string path = folder + e.name;
        Facts facts;
        if (e.link()) {
            // A link to a file counts as the file; a link to a folder is not followed.
            if (!e.folder() && FactsOfPath(path, true, facts) && facts.regular()) out.push_back(path);
            continue;
        }
        if (!e.folder()) {
            out.push_back(path);
            continue;
        }
        if (IncludeFolders) out.push_back(path);
        ListLevel(path + "/", Pattern, IncludeFolders, out);
    }
}

}  // namespace

namespace fs {

EntryFacts FactsOfEntry(const std::string& path, bool follow) {
    EntryFacts out;
    const std::wstring name = sys::LongPath(path);
    const Handle h = OpenLong(name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                              follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Facts facts;
    if (!h.valid() || !(follow ? FactsOf(h.get(), facts) : FactsOfAt(h.get(), name, facts))) {
        out.error = errno != 0 ? errno : ENOENT;
        return out;
    }
    out.exists = true;
    out.folder = facts.folder();
    out.link = facts.reparse();
    out.regular = facts.regular() && IsDiskHandle(h.get());
    out.ours = OwnedByUser(h.get());
    out.volume = facts.volume;
    out.index = facts.index;
    out.size = facts.size;
    return out;
}

std::string RandomHex() {
    std::uint32_t value = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        static std::atomic<std::uint32_t> counter{0};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        value = static_cast<std::uint32_t>(now) ^ (static_cast<std::uint32_t>(::GetCurrentProcessId()) << 16) ^
                (counter.fetch_add(1) * 2654435761u);
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

bool Exists(const std::string& path) {
    Facts facts;
    return FactsOfPath(path, false, facts);
}

void SyncFolderOf(const std::string& path) {
    // The renames are written through already; this flushes the folder's own entries.
    const Handle h = OpenPath(ContainingFolder(path), GENERIC_READ | GENERIC_WRITE, kShareAll, 0);
    if (h.valid()) (void)::FlushFileBuffers(h.get());
}

}  // namespace fs

bool HoldTemporary(int fd) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    OVERLAPPED at{};
    at.Offset = kLockLow;
    at.OffsetHigh = kLockHigh;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        errno = sys::ErrnoOf(::GetLastError());
        return false;
    }
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        errno = sys::ErrnoOf(::GetLastError());
        return false;
    }
    if (standard.DeletePending || standard.NumberOfLinks == 0) {
        errno = kReplacedError;
        return false;
    }
    return true;
}

void RemoveStaleTemporaries(const std::string& Folder, const std::string& Pattern) {
    std::vector<Found> entries;
    if (!Enumerate(Folder, entries)) return;
    for (const auto& e : entries) {
        if (!e.folder() && !e.link() && MatchesPattern(e.name, Pattern)) RemoveIfStale(fs::Join(Folder, e.name));
    }
}

double GetFileSize(const std::string& Path) {
    // A plain file's size is in its entry; only a link needs opening, to reach its target.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::wstring name = sys::LongPath(Path);
    if (!name.empty() && ::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
        return static_cast<double>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
    Facts facts;
    if (!KindOfPath(Path, facts) || !facts.regular()) return -1;
    return static_cast<double>(facts.size);
}

void DeleteFileQuiet(const std::string& Path) {
    if (!Path.empty()) (void)sys::Unlink(Path.c_str());
}

bool IsOrdinaryFile(const std::string& Path) {
    const std::string name = GetFileName(Path);
    if (name.empty() || name[0] == '.') return false;
    Facts facts;
    return KindOfPath(Path, facts) && facts.regular();
}

std::vector<std::string> MatchingEntries(const std::string& Pattern) {
    const std::string piece = GetFileName(Pattern);
    if (piece.empty()) return {};
    const std::string folder = FolderOfPattern(Pattern);
    if (!HasWildcards(piece)) {
        Facts facts;
        if (!FactsOfPath(fs::Join(folder, piece), false, facts)) return {};
        return {piece};
    }
    return EnumerateMatches(folder, piece, [](const Found&) { return true; }, false);
}

double SizeOfMatches(const std::string& Pattern) {
    const std::string folder = FolderOfPattern(Pattern);
    const auto names = MatchingEntries(Pattern);
    std::vector<double> sizes(names.size());
    SpreadOverThreads(names.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            sizes[i] = GetFileSize(fs::Join(folder, CutAtNul(names[i])));
        }
    });
    double sum = 0;
    for (const double size : sizes) sum += size;
    return sum;
}

bool OrdinaryFileMatches(const std::string& Pattern) {
    const std::string piece = GetFileName(Pattern);
    if (piece.empty()) return false;
    if (!HasWildcards(piece)) return IsOrdinaryFile(Pattern);
    const std::string folder = FolderOfPattern(Pattern);
    const auto ordinary = [&folder](const Found& e) {
        if (e.name[0] == '.' || e.folder()) return false;
        Facts facts;
        return !e.link() || (FactsOfPath(fs::Join(folder, e.name), true, facts) && facts.regular());
    };
    return !EnumerateMatches(folder, piece, ordinary, true).empty();
}

FileListing ListFiles(const std::string& Folder, const std::string& Pattern, bool IncludeFolders) {
    FileListing out;
    if (Folder.empty()) return out;
    Facts facts;
    // The folder asked for may itself be a link; links below it are not followed.
    if (!FactsOfPath(Folder, true, facts) || !facts.folder()) return out;
    const std::string folder = fs::IsSeparator(Folder.back()) ? Folder : Folder + "/";
    ListLevel(folder, Pattern.empty() ? "*.*" : Pattern, IncludeFolders, out);
    return out;
}

bool AppendToFile(const std::string& Path, const std::string& content) {
    const int fd = sys::Open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    Facts facts;
    bool ok = FactsOfFd(fd, facts) && facts.regular() && IsDiskHandle(HandleOf(fd));
    ok = ok && sys::WriteAll(fd, content.data(), content.size()) >= 0;
    ok = (sys::Close(fd) == 0) && ok;
    return ok;
}

int OpenRegularFile(const std::string& Path, FileInfo& info) {
    const int fd = sys::Open(Path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    Facts facts;
    if (!IsDiskHandle(HandleOf(fd)) || !FactsOfFd(fd, facts) || !facts.regular()) {
        ::_close(fd);
        errno = EINVAL;
        return -1;
    }
    Describe(facts, info);
    return fd;
}

namespace {

enum class WalkFor { Read, Inspect, Folder, MakeFolder };

// The extended-length form of a path split into its root ("\\?\C:\", "\\?\UNC\server\share\")
// and its pieces.
bool SplitLong(const std::wstring& path, std::wstring& root, std::vector<std::wstring>& pieces) {
    std::size_t start = 0;
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        const auto server_end = path.find(L'\\', 8);
        if (server_end == std::wstring::npos) return false;
        const auto share_end = path.find(L'\\', server_end + 1);
        start = share_end == std::wstring::npos ? path.size() : share_end + 1;
    } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        const auto end = path.find(L'\\', 4);
        start = end == std::wstring::npos ? path.size() : end + 1;
    } else {
        return false;
    }
    root = path.substr(0, start);
    if (root.back() != L'\\') root += L'\\';
    while (start < path.size()) {
        auto end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring piece = path.substr(start, end - start);
        if (!piece.empty() && piece != L".") pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return true;
}

// Where a link points, as a path to walk: absolute (extended-length) or relative to the
// folder it stands in; "" when it cannot be read (Wine gives no reparse data).
std::wstring LinkTarget(HANDLE link, bool& relative) {
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        got < 8) {
        return L"";
    }
    DWORD tag = 0;
    std::memcpy(&tag, buffer.data(), sizeof tag);
    // The layout of REPARSE_DATA_BUFFER: tag, length, reserved, then the name offsets and,
    // for a symbolic link, its flags before the names.
    std::size_t names = 0;
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        names = 16;
    } else if (tag == IO_REPARSE_TAG_SYMLINK) {
        names = 20;
    } else {
        return L"";
    }
    if (got < names) return L"";
    USHORT offset = 0;
    USHORT length = 0;
    std::memcpy(&offset, buffer.data() + 8, sizeof offset);
    std::memcpy(&length, buffer.data() + 10, sizeof length);
    ULONG flags = 0;
    if (tag == IO_REPARSE_TAG_SYMLINK) std::memcpy(&flags, buffer.data() + 16, sizeof flags);
    if (names + offset + length > got) return L"";
    std::wstring target(length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), buffer.data() + names + offset, length);
    relative = tag == IO_REPARSE_TAG_SYMLINK && (flags & 1u) != 0;
    if (relative) return target;
    // "\??\C:\x" and "\??\UNC\server\share" are the native forms of "\\?\...".
    if (target.rfind(L"\\??\\", 0) == 0) target = L"\\\\?\\" + target.substr(4);
    return target;
}

// The walk of the link rules: each piece is opened without following a reparse point, and
// the folders passed are held (kSharePinned) until the end, so that none can be renamed or
// replaced meanwhile. A link (symbolic link or junction) is followed only when the folder it
// stands in is one that nobody but the user, the system and the administrators can write;
// its target is then walked in turn by the same rules. Returns the end's handle, or an
// invalid one with errno set (EACCES for a link that is not followed).
Handle Walk(const std::string& path, WalkFor walk, Facts& facts, mode_t make_mode = 0) {
    const bool want_folder = walk == WalkFor::Folder || walk == WalkFor::MakeFolder;
    std::wstring root;
    std::vector<std::wstring> pieces;
    if (!SplitLong(sys::LongPath(path), root, pieces)) {
        errno = ENOENT;
        return Handle();
    }
    std::vector<std::wstring> pending(pieces.rbegin(), pieces.rend());
    // The folders reached, root first, each with its path.
    std::vector<std::pair<std::wstring, Handle>> chain;
    const auto open_root = [&](const std::wstring& r) {
        chain.clear();
        Handle h = OpenLong(r, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, kShareAll, 0);
        if (!h.valid()) return false;
        chain.emplace_back(r, std::move(h));
        return true;
    };
    if (!open_root(root)) return Handle();
    int links = 0;
    while (!pending.empty()) {
        const std::wstring piece = std::move(pending.back());
        pending.pop_back();
        if (piece == L"..") {
            if (chain.size() > 1) chain.pop_back();
            continue;
        }
        const bool last = pending.empty();
        const std::wstring here = chain.back().first + piece;
        const bool read = last && walk == WalkFor::Read;
        const DWORD access = read ? GENERIC_READ : FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
        const DWORD share = last ? kShareAll : kSharePinned;
        Handle h = OpenLong(here, access, share, FILE_FLAG_OPEN_REPARSE_POINT);
        if (!h.valid() && errno == ENOENT && walk == WalkFor::MakeFolder) {
            // Made here, inside the folder held, with the user's own DACL when private.
            auto* security = (make_mode & 077) == 0 ? static_cast<SECURITY_ATTRIBUTES*>(sys::PrivateSecurity())
                                                    : nullptr;
            if (sys::Injected(sys::Call::Mkdir)) return Handle();
            if (!::CreateDirectoryW(here.c_str(), security) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                errno = sys::ErrnoOf(::GetLastError());
                return Handle();
            }
            h = OpenLong(here, access, share, FILE_FLAG_OPEN_REPARSE_POINT);
        }
        if (!h.valid()) return Handle();
        Facts here_facts;
        if (!IsDiskHandle(h.get()) || !FactsOfAt(h.get(), here, here_facts)) {
            errno = EINVAL;
            return Handle();
        }
        FILE_ATTRIBUTE_TAG_INFO tag_info{};
        const bool tagged = here_facts.reparse() &&
                            ::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag_info, sizeof tag_info);
        const bool link = here_facts.reparse() && IsLinkTag(tagged ? tag_info.ReparseTag : 0);
        bool relative = false;
        std::wstring target;
        if (link) {
            if (OthersCanWrite(chain.back().second.get())) {
                errno = EACCES;
                return Handle();
            }
            if (++links > kMostLinks) {
                errno = ELOOP;
                return Handle();
            }
            target = LinkTarget(h.get(), relative);
            if (target.empty()) {
                // The target cannot be read: the system follows the link, which stands where
                // only the trusted can put one.
                h = OpenLong(here, access, share, 0);
                if (!h.valid() || !FactsOf(h.get(), here_facts)) return Handle();
            }
        }
        if (target.empty()) {
            if (here_facts.folder()) {
                if (last && !want_folder) {
                    errno = EINVAL;  // the path names a folder
                    return Handle();
                }
                chain.emplace_back(here + L"\\", std::move(h));
                continue;
            }
            if (!last || want_folder) {
                errno = ENOTDIR;
                return Handle();
            }
            facts = here_facts;
            return h;
        }
        std::wstring target_root;
        std::vector<std::wstring> target_pieces;
        if (relative) {
            std::wstring rest = target;
            std::size_t start = 0;
            while (start <= rest.size()) {
                auto end = rest.find_first_of(L"\\/", start);
                if (end == std::wstring::npos) end = rest.size();
                std::wstring p = rest.substr(start, end - start);
                if (!p.empty() && p != L".") target_pieces.push_back(std::move(p));
                start = end + 1;
            }
        } else if (!SplitLong(target, target_root, target_pieces)) {
            errno = EINVAL;
            return Handle();
        } else if (!open_root(target_root)) {
            return Handle();
        }
        pending.insert(pending.end(), target_pieces.rbegin(), target_pieces.rend());
        if (pending.empty() && !want_folder) {
            errno = EINVAL;
            return Handle();
        }
    }
    if (!want_folder) {
        errno = EINVAL;
        return Handle();
    }
    // The folder reached, opened again for reading its entries and changing its DACL, and
    // held as the folders on the way were.
    Handle end = OpenLong(chain.back().first, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC |
                                                  SYNCHRONIZE,
                          kSharePinned, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!end.valid()) {
        end = OpenLong(chain.back().first, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       kSharePinned, FILE_FLAG_OPEN_REPARSE_POINT);
    }
    if (!end.valid() || !FactsOf(end.get(), facts)) return Handle();
    return end;
}

// The final path of an open entry, in the extended-length form.
std::wstring FinalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n >= path.size()) {
        path.resize(n);
        n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= path.size()) return L"";
    path.resize(n);
    return path;
}

int WalkFound(const std::string& Path, FileInfo& info, WalkFor walk) {
    if (Path.empty()) {
        errno = ENOENT;
        return -1;
    }
    Facts facts;
    Handle h = Walk(Path, walk, facts);
    if (!h.valid()) return -1;
    Describe(facts, info);
    if (walk == WalkFor::Inspect) return 0;
    return Adopt(std::move(h), _O_RDONLY);
}

}  // namespace

int OpenFoundFile(const std::string& Path, FileInfo& info) { return WalkFound(Path, info, WalkFor::Read); }

namespace fs {

int OpenFolder(const std::string& path, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    Facts facts;
    Handle h = Walk(path, WalkFor::MakeFolder, facts, mode);
    if (!h.valid()) return -1;
    return Adopt(std::move(h), _O_RDONLY);
}

}  // namespace fs

FoundFiles::~FoundFiles() {
    if (folder_fd_ >= 0) ::_close(folder_fd_);
}

int FoundFiles::Open(const std::string& Path, FileInfo& info) { return Reach(Path, info, true); }

bool FoundFiles::Inspect(const std::string& Path, FileInfo& info) { return Reach(Path, info, false) == 0; }

namespace {

// The plain files of the open `folder` (no folders, no reparse points), as one pass over its
// entries describes them: files on the folder's volume, which needs asking only once. An
// empty one is left to be opened: Wine lists FIFOs, sockets and devices as empty files.
bool ListHeld(HANDLE folder, std::uint64_t volume, std::unordered_map<std::string, FileInfo>& out) {
    out.clear();
    std::vector<unsigned char> buffer(64 * 1024);
    auto how = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, how, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) return true;
            out.clear();
            return false;
        }
        how = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            if ((e->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                e->EndOfFile.QuadPart > 0) {
                const std::string name = sys::Narrow(std::wstring(e->FileName, e->FileNameLength / sizeof(wchar_t)));
                if (!name.empty()) {
                    FileInfo& info = out[name];
                    info.device = volume;
                    info.inode = static_cast<std::uint64_t>(e->FileId.QuadPart);
                    info.size = static_cast<std::uint64_t>(e->EndOfFile.QuadPart);
                    info.modified =
                        static_cast<std::int64_t>(static_cast<std::uint64_t>(e->LastWriteTime.QuadPart) / 10000000u) -
                        11644473600LL;
                }
            }
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
}

using Listing = std::unordered_map<std::string, FileInfo>;

// The listing of a held folder, shared by the walks that hold it at the same time (those that
// examine its files side by side), so that it is read once; it goes with the last of them.
// The folder is known by its path as well: under Wine the folders of two Linux file systems
// can have one volume and the same index.
std::shared_ptr<const Listing> ListingOf(HANDLE folder, const std::string& path, std::uint64_t volume,
                                         std::uint64_t index) {
    static std::mutex mutex;
    static std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::weak_ptr<const Listing>> live;
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto it = live.begin(); it != live.end();) it = it->second.expired() ? live.erase(it) : std::next(it);
    auto& slot = live[{volume, index, path}];
    if (auto listing = slot.lock()) return listing;
    auto listing = std::make_shared<Listing>();
    (void)ListHeld(folder, volume, *listing);  // without it, each file is opened
    slot = listing;
    return listing;
}

}  // namespace

// The folder is walked once and held; each file of it is then found in the folder that
// handle names, by a name relative to it, so that nobody can move it away meanwhile. A
// plain file is inspected from one listing of the folder, and opened once, to be read.
int FoundFiles::Reach(const std::string& Path, FileInfo& info, bool read) {
    const auto how = read ? WalkFor::Read : WalkFor::Inspect;
    const auto slash = Path.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == ".." || slash == std::string::npos) return WalkFound(Path, info, how);
    const std::string folder = slash == 0 ? Path.substr(0, 1) : Path.substr(0, slash);
    if (folder_fd_ < 0 || folder != folder_) {
        if (folder_fd_ >= 0) ::_close(folder_fd_);
        folder_fd_ = -1;
        folder_.clear();
        listed_.reset();
        others_can_write_ = -1;
        Facts facts;
        Handle h = Walk(folder, WalkFor::Folder, facts);
        if (!h.valid()) return -1;
        folder_fd_ = Adopt(std::move(h), _O_RDONLY);
        if (folder_fd_ < 0) return -1;
        folder_ = folder;
        folder_volume_ = facts.volume;
        folder_index_ = facts.index;
    }
    const HANDLE dir = HandleOf(folder_fd_);
    if (!read) {
        if (!listed_) listed_ = ListingOf(dir, folder_, folder_volume_, folder_index_);
        if (const auto found = listed_->find(leaf); found != listed_->end()) {
            info = found->second;
            return 0;
        }
    }
    const std::wstring name = sys::Wide(leaf);
    if (name.empty()) return WalkFound(Path, info, how);
    Handle h = OpenIn(dir, name, read ? GENERIC_READ : FILE_READ_ATTRIBUTES);
    if (!h.valid()) return -1;
    Facts facts;
    // An entry that is no reparse point lies on the volume of the folder it stands in.
    if (!IsDiskHandle(h.get()) || !FactsOnVolume(h.get(), folder_volume_, facts)) {
        errno = EINVAL;
        return -1;
    }
    if (!facts.reparse()) {
        // Wine shows a Unix symbolic link only by its name.
        const DWORD attributes = ::GetFileAttributesW(sys::LongPath(Path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            facts.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }
    if (facts.reparse()) {
        // A link: followed as the walk follows one.
        if (others_can_write_ < 0) others_can_write_ = OthersCanWrite(dir) ? 1 : 0;
        if (others_can_write_ != 0) {
            errno = EACCES;
            return -1;
        }
        const std::wstring base = FinalPath(dir);
        if (base.empty()) return WalkFound(Path, info, how);
        return WalkFound(sys::Narrow(base + (base.back() == L'\\' ? L"" : L"\\") + name), info, how);
    }
    if (!facts.regular()) {
        errno = EINVAL;
        return -1;
    }
    Describe(facts, info);
    if (!read) return 0;
    return Adopt(std::move(h), _O_RDONLY);
}

int OpenWrittenFile(const std::string& Path, const FileInfo& written, FileInfo& info) {
    const int fd = sys::Open(Path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return -1;
    Facts facts;
    if (!FactsOfFd(fd, facts) || !facts.regular() || facts.volume != written.device || facts.index != written.inode) {
        ::_close(fd);
        errno = kReplacedError;
        return -1;
    }
    Describe(facts, info);
    return fd;
}

bool InspectRegularFile(const std::string& Path, FileInfo& info) {
    Facts facts;
    if (!FactsOfPath(Path, true, facts) || !facts.regular()) return false;
    Describe(facts, info);
    return true;
}

void CloseReadFile(int fd) {
    if (fd >= 0) (void)::_close(fd);
}

void StartWriteback(int, std::uint64_t, std::uint64_t) {
    // Windows has no call that starts writing a range without waiting; its lazy writer does.
}

std::int64_t ReadAt(int fd, void* data, std::size_t length, std::uint64_t offset) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A read with an offset moves a synchronous handle's position, which the writer of the
    // same descriptor relies on: the read goes through a handle of its own.
    const Handle own(::ReOpenFile(h, GENERIC_READ, kShareAll, 0));
    if (!own.valid()) {
        errno = sys::ErrnoOf(::GetLastError());
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!::ReadFile(own.get(), data, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = sys::ErrnoOf(::GetLastError());
        return -1;
    }
    return got;
}

bool TruncateFile(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return false;
    }
    return ::_chsize_s(fd, static_cast<std::int64_t>(size)) == 0;
}

bool DescribeFile(int fd, FileInfo& info) {
    Facts facts;
    if (!FactsOfFd(fd, facts)) return false;
    Describe(facts, info);
    return true;
}

int DuplicateDescriptor(int fd) { return ::_dup(fd); }

void SetFileMode(int, unsigned) {
    // The ACL was given when the file was made (sys::Open): the user's own for a private mode.
}

void SyncFolderOf(const std::string& Path) { fs::SyncFolderOf(Path); }

bool RewindFile(int fd) { return ::_lseeki64(fd, 0, SEEK_SET) == 0; }

bool SeekFile(int fd, std::int64_t offset) { return offset >= 0 && ::_lseeki64(fd, offset, SEEK_SET) == offset; }

bool ReadFolderEntries(const std::string& Folder, std::vector<FolderEntry>& entries) {
    Facts facts;
    if (!FactsOfPath(Folder, true, facts) || !facts.folder()) return false;
    std::vector<Found> found;
    if (!Enumerate(Folder, found)) return false;
    for (const auto& e : found) {
        const EntryKind kind = e.link() ? EntryKind::Link : e.folder() ? EntryKind::Folder : EntryKind::File;
        entries.push_back({e.name, kind});
    }
    return true;
}

std::string RealPath(const std::string& Path) {
    const Handle h = OpenPath(Path, FILE_READ_ATTRIBUTES, kShareAll, 0);
    if (!h.valid()) return "";
    std::wstring path = FinalPath(h.get());
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
    }
    return sys::Narrow(path);
}

// ---- Folders: creation, the others-cannot-write test, the private and run folders.

namespace {

// The length of a path's root ("C:\", "\\server\share\", "\\?\C:\"), which is never made.
std::size_t RootLength(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("//?/", 0) == 0) {
        const auto end = path.find_first_of("/\\", 4);
        return end == std::string::npos ? path.size() : end + 1;
    }
    if (path.size() >= 2 && fs::IsSeparator(path[0]) && fs::IsSeparator(path[1])) {
        auto server = path.find_first_of("/\\", 2);
        if (server == std::string::npos) return path.size();
        auto share = path.find_first_of("/\\", server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && fs::IsSeparator(path[2]) ? 3 : 2;
    return fs::IsSeparator(path[0]) ? 1 : 0;
}

bool IsFolder(const std::string& path) {
    Facts facts;
    return FactsOfPath(path, true, facts) && facts.folder();
}

// A run folder of ours that no live run holds (MakeRunFolder keeps it open without
// FILE_SHARE_DELETE) is what a killed run left: it goes with its files.
void RemoveIfStaleRunFolder(const std::string& folder) {
    const Handle h = OpenPath(folder, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                              FILE_FLAG_OPEN_REPARSE_POINT);
    Facts facts;
    if (!h.valid() || !FactsOfAt(h.get(), sys::LongPath(folder), facts) || !facts.folder() || facts.reparse() ||
        !OwnedByUser(h.get())) {
        return;
    }
    std::vector<Found> entries;
    if (!Enumerate(folder, entries)) return;
    for (const auto& e : entries) {
        if (!e.folder()) (void)sys::Unlink(fs::Join(folder, e.name).c_str());
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    (void)::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace

namespace fs {

bool MakeOwnPrivate(int fd) {
    const HANDLE h = HandleOf(fd);
    Facts facts;
    return FactsOf(h, facts) && facts.folder() && OwnedByUser(h) && MakePrivate(h);
}

bool BelongsToOther(int fd) { return !OwnedByUser(HandleOf(fd)); }

bool ClaimPrivateFolder(const std::string& folder, bool fresh_only) {
    if (sys::Mkdir(folder.c_str(), 0700) != 0 && (fresh_only || errno != EEXIST)) return false;
    const Handle h = OpenPath(folder, FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, kShareAll,
                              FILE_FLAG_OPEN_REPARSE_POINT);
    Facts facts;
    return h.valid() && FactsOfAt(h.get(), sys::LongPath(folder), facts) && facts.folder() && !facts.reparse() &&
           OwnedByUser(h.get()) &&
           MakePrivate(h.get());
}

// The user's SID as text, for names of the user's own.
std::string UserTag() {
    LPWSTR text = nullptr;
    const PSID user = UserSid();
    if (!user || !::ConvertSidToStringSidW(user, &text)) return "";
    const std::string out = sys::Narrow(text);
    ::LocalFree(text);
    return out;
}

int MakeFolders(const std::string& path, mode_t mode, bool exact) {
    (void)exact;  // on Windows a new folder takes the parent's inherited entries either way
    if (path.empty()) return ENOENT;
    const std::size_t root = RootLength(path);
    std::string prefix = path.substr(0, root);
    std::size_t pos = root;
    while (pos < path.size()) {
        auto end = path.find_first_of("/\\", pos);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        prefix = Join(prefix, name);
        if (sys::Mkdir(prefix.c_str(), mode) == 0) continue;
        const int error = errno;
        Facts facts;
        if (FactsOfPath(prefix, true, facts)) {
            if (facts.folder()) continue;
            return ENOTDIR;
        }
        return error;
    }
    return IsFolder(path) ? 0 : ENOENT;
}

}  // namespace fs

bool OthersCannotWrite(const std::string& Base, const std::string& Below) {
    // Each level is held (kSharePinned) while the next is looked at.
    std::vector<Handle> held;
    Handle dir = OpenPath(Base, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, kSharePinned, 0);
    if (!dir.valid()) return false;
    std::string path = Base;
    std::size_t pos = 0;
    bool trusted = true;
    while (trusted && pos <= Below.size()) {
        auto end = Below.find_first_of("/\\", pos);
        if (end == std::string::npos) end = Below.size();
        const std::string name = Below.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        path = fs::Join(path, name);
        Handle next = OpenPath(path, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, kSharePinned,
                               FILE_FLAG_OPEN_REPARSE_POINT);
        held.push_back(std::move(dir));
        dir = std::move(next);
        Facts facts;
        trusted = dir.valid() && FactsOfAt(dir.get(), sys::LongPath(path), facts) && facts.folder() && !facts.reparse() &&
                  !OthersCanWrite(dir.get());
    }
    return trusted;
}

std::string MakeRunFolder(const std::string& Parent, int& held) {
    held = -1;
    if (Parent.empty()) return "";
    std::vector<Found> entries;
    if (Enumerate(Parent, entries)) {
        const std::string prefix = kRunFolderPrefix;
        for (const auto& e : entries) {
            if (e.folder() && e.name.size() == prefix.size() + 8 && e.name.compare(0, prefix.size(), prefix) == 0) {
                RemoveIfStaleRunFolder(fs::Join(Parent, e.name));
            }
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string folder = fs::Join(Parent, kRunFolderPrefix + fs::RandomHex());
        if (sys::Mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return "";
        }
        // Held without FILE_SHARE_DELETE: a later run's sweep cannot take it while we live.
        Handle h = OpenPath(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | SYNCHRONIZE,
                            kSharePinned, FILE_FLAG_OPEN_REPARSE_POINT);
        if (!h.valid()) {
            if (errno == ENOENT || errno == EACCES) continue;  // another run's sweep took it first
            return "";
        }
        Facts facts;
        if (!FactsOfAt(h.get(), sys::LongPath(folder), facts) || !facts.folder() || facts.reparse() || !OwnedByUser(h.get()) ||
            !MakePrivate(h.get())) {
            return "";
        }
        held = Adopt(std::move(h), _O_RDONLY);
        return held >= 0 ? folder : "";
    }
    return "";
}

void RemoveRunFolder(const std::string& Folder, int held) {
    if (!Folder.empty()) {
        std::vector<Found> entries;
        if (Enumerate(Folder, entries)) {
            for (const auto& e : entries) {
                if (!e.folder()) (void)sys::Unlink(fs::Join(Folder, e.name).c_str());
            }
        }
    }
    // The hold goes first: a folder held without FILE_SHARE_DELETE cannot be removed.
    if (held >= 0) ::_close(held);
    if (!Folder.empty()) {
        const std::wstring name = sys::LongPath(Folder);
        if (!name.empty()) (void)::RemoveDirectoryW(name.c_str());
    }
}

}  // namespace twsupport::platform
