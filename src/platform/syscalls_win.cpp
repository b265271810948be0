// The seam on Windows: UTF-8 paths in, wide calls with extended-length paths inside, and the
// CRT's int descriptors (always binary, never inherited) on handles opened with every share
// mode, so that a file this process holds can still be renamed onto its name or removed, as
// on POSIX.
#include <windows.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/syscalls.h"

namespace twsupport::platform::sys {
namespace {

// An open descriptor's CRT flags for the access asked.
int CrtFlags(int flags) {
    // Binary mode keeps the CRT from translating line ends and from taking Ctrl-Z for the end of a
    // file.
    int crt = _O_BINARY | _O_NOINHERIT;
    // The access mode is a small number, not a set of bits, and O_RDONLY is 0; so it is masked and
    // compared, as a plain bit test would never find read-only.
    if ((flags & O_ACCMODE) == O_RDONLY) crt |= _O_RDONLY;
    if ((flags & O_ACCMODE) == O_WRONLY) crt |= _O_WRONLY;
    if ((flags & O_ACCMODE) == O_RDWR) crt |= _O_RDWR;
    if (flags & O_APPEND) crt |= _O_APPEND;
    return crt;
}

// The combinations are tested before the single flags: O_CREAT with O_TRUNC must give
// CREATE_ALWAYS, which the plain O_CREAT test would turn into OPEN_ALWAYS and so keep the old
// contents. O_EXCL without O_CREAT has no effect.
DWORD Disposition(int flags) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return CREATE_NEW;
    if ((flags & O_CREAT) && (flags & O_TRUNC)) return CREATE_ALWAYS;
    if (flags & O_CREAT) return OPEN_ALWAYS;
    if (flags & O_TRUNC) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

// What is created with no permission for the group and others gets the user's own ACL.
bool IsPrivateMode(mode_t mode) { return (mode & 077) == 0; }

// The current user's SID as text ("" when the token cannot be read).
std::wstring UserSidText() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
    // The first query has no buffer and is expected to fail; it only reports how many bytes the
    // SID needs.
    DWORD size = 0;
    (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    LPWSTR sid = nullptr;
    // The SID inside TOKEN_USER points into `buffer`, which must outlive the conversion. The text
    // form is a separate allocation, freed with LocalFree once it is copied.
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
    // The conversion calls take lengths as int, so a longer text is refused and not cut.
    if (utf8.empty() || utf8.size() > INT_MAX) return L"";
    const int size = static_cast<int>(utf8.size());
    // The first call only counts the characters, the second fills them in. The flag makes
    // malformed UTF-8 fail, where replacement characters could silently name another file. As the
    // length is passed, no terminator is counted.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return L"";
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX) return "";
    const int size = static_cast<int>(utf16.size());
    // The same two steps as in Wide; here the flag refuses an unpaired surrogate, which has no
    // UTF-8 form.
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) return "";
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::wstring LongPath(const std::string& utf8) {
    std::wstring path = Wide(utf8);
    if (path.empty()) return L"";
    // Must come before the prefix tests and the prefixing: in the extended-length form "/" is no
    // longer a separator.
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    // A path that already has the extended or the device prefix goes back without being resolved,
    // so "." and ".." in it stay as they are. Mkdirat passes such paths.
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    // GetFullPathNameW resolves "." and ".." and the current folder, which the "\\?\" form
    // would otherwise take literally.
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return L"";
    // The size query counts the terminator, while the call that succeeds returns the length
    // without it. So `got` is below `n` on success, and `got >= n` means that the path grew in
    // between, for example through a change of the current folder.
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return L"";
    full.resize(got);
    // A network path trades its two leading backslashes for the UNC prefix: "\\server\share"
    // becomes "\\?\UNC\server\share". A drive path such as "C:\a" only gets "\\?\" in front.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string KnownFolder(KnownFolderId id) {
    const KNOWNFOLDERID* folder = &FOLDERID_Profile;
    switch (id) {
        case KnownFolderId::Profile: folder = &FOLDERID_Profile; break;
        case KnownFolderId::LocalAppData: folder = &FOLDERID_LocalAppData; break;
        case KnownFolderId::RoamingAppData: folder = &FOLDERID_RoamingAppData; break;
        case KnownFolderId::ProgramData: folder = &FOLDERID_ProgramData; break;
    }
    PWSTR path = nullptr;
    std::string out;
    // `path` is the shell's allocation and is released below whether or not the call succeeded;
    // freeing null does nothing.
    if (SUCCEEDED(::SHGetKnownFolderPath(*folder, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
        out = Narrow(path);
    }
    ::CoTaskMemFree(path);
    return out;
}

int ErrnoOf(unsigned long error) {
    // Several Windows errors share one errno, so callers cannot tell, say, a sharing violation
    // from a denied access: both are EACCES. A code that is not listed becomes EIO.
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_NO_MORE_FILES:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CANNOT_MAKE:
        case ERROR_WRITE_PROTECT:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK:
            return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_BUSY:
        case ERROR_PATH_BUSY:
            return EBUSY;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOSYS;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_OPERATION_ABORTED:
        case ERROR_CANCELLED:
            return ECANCELED;
        default: return EIO;
    }
}

int FailWithLastError() {
    // Must directly follow the call that failed, since a cleanup call in between may change the
    // last error. Where a handle has to be closed first, Open saves the code and uses ErrnoOf
    // itself.
    errno = ErrnoOf(::GetLastError());
    return -1;
}

void* PrivateSecurity() {
    // Made once: the user does not change within a process.
    static SECURITY_ATTRIBUTES attributes{};
    // call_once counts an early return from the lambda as done, so a failed attempt is not
    // repeated, and every later call returns null as well.
    static std::once_flag once;
    static bool made = false;
    std::call_once(once, [] {
        const std::wstring user = UserSidText();
        // Without the SID no entry for the user can be written; `made` stays false, and private
        // creation is refused.
        if (user.empty()) return;
        // Protected from what the parent would pass down; inherited by what is made inside.
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
            return;
        }
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;  // kept for the process's life
        attributes.bInheritHandle = FALSE;
        made = true;
    });
    // On null, Open and Mkdir fail with EACCES; they do not fall back to the permissions that the
    // parent folder passes down. The object is static, so callers must not free it.
    return made ? &attributes : nullptr;
}

namespace {

// A target that someone holds open (with FILE_SHARE_DELETE, as every descriptor here is)
// stops MoveFileExW; the rename with POSIX semantics (NTFS, Windows 10 1607 on) replaces it
// all the same, and the holder keeps the old file, as on POSIX. Sets the last error.
bool RenameOverOpenTarget(const std::wstring& source, const std::wstring& target) {
    // Renaming through a handle needs the DELETE right on the source. The two flags make the call
    // open a link itself, not what it points to, and let it open a folder too.
    const HANDLE h = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // FILE_RENAME_INFO with the flags of FileRenameInfoEx in place of ReplaceIfExists.
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    // The structure already holds one character of the name, so the buffer has room for the whole
    // name and a zero after it.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    // The flags take the first bytes of the structure, where ReplaceIfExists stands in the older
    // form.
    std::memcpy(buffer.data(), &flags, sizeof flags);
    // Counted in bytes without a terminator: a target of 10 characters gives 20.
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    const bool ok = ::SetFileInformationByHandle(h, kRenameInfoEx, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Saved before CloseHandle, which may change it, and put back afterwards, because Rename reads
    // the last error through FailWithLastError.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    // Where the system has no such rename, the first refusal is the answer.
    ::SetLastError(ok ? ERROR_SUCCESS : error == ERROR_INVALID_PARAMETER ? ERROR_ACCESS_DENIED : error);
    return ok;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
    if (Injected(Call::Open)) return -1;
    const std::wstring name = LongPath(path ? path : "");
    // LongPath gives "" for a null or empty path, for invalid UTF-8 and for a path it cannot
    // resolve; all of them are reported as ENOENT.
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    DWORD access = 0;
    switch (flags & O_ACCMODE) {
        case O_RDONLY: access = GENERIC_READ; break;
        case O_WRONLY: access = GENERIC_WRITE; break;
        default: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    // An appending descriptor can only add at the end, whoever else writes.
    if ((flags & O_APPEND) && (flags & O_ACCMODE) == O_WRONLY) {
        // Without the right to write data elsewhere, the system itself places each write at the
        // end. A read-write descriptor keeps the general rights and relies on the CRT's append
        // flag from CrtFlags.
        access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | READ_CONTROL;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // Opens the link itself, so that the attribute check on the handle below can see it and answer
    // ELOOP.
    if (flags & O_NOFOLLOW) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    // CreateFileW opens a folder only with this flag.
    if (flags & O_DIRECTORY) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    SECURITY_ATTRIBUTES* security = nullptr;
    // The mode counts only when a file may be created. The default mode 0 has no group or other
    // bits either, so a creating call that gives no mode gets the private ACL. A file that already
    // exists keeps its own.
    if ((flags & O_CREAT) && IsPrivateMode(mode)) {
        security = static_cast<SECURITY_ATTRIBUTES*>(PrivateSecurity());
        if (!security) {
            errno = EACCES;
            return -1;
        }
    }
    const HANDLE handle =
        ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      security, Disposition(flags), attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailWithLastError();
    // Link and folder are judged on the open handle and not on the path, so the answer holds for
    // the very object that the descriptor will use.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        errno = ErrnoOf(error);
        return -1;
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    int error = 0;
    if ((flags & O_NOFOLLOW) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) error = ELOOP;
    if ((flags & O_DIRECTORY) && !folder) error = ENOTDIR;
    if (error != 0) {
        ::CloseHandle(handle);
        errno = error;
        return -1;
    }
    // On success the descriptor owns the handle, and Close releases both. On failure the handle is
    // still this function's to close.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), CrtFlags(flags));
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
    if (Injected(Call::Read)) return -1;
    // _read takes no count above INT_MAX; a larger request gives a short read, which callers of
    // Read must expect anyway.
    const unsigned want = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    return ::_read(fd, buffer, want);
}

ssize_t WriteAll(int fd, const void* buffer, std::size_t size) {
    if (Injected(Call::Write)) return -1;
    const char* p = static_cast<const char*>(buffer);
    std::size_t left = size;
    while (left > 0) {
        // _write counts in int, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB takes
        // three calls when each one writes its full piece.
        const unsigned piece = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        const int n = ::_write(fd, p, piece);
        if (n < 0) return -1;
        // A write of nothing would repeat this loop forever, so it is taken as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int Close(int fd) {
    // As on POSIX, an injected failure still closes the descriptor.
    if (Injected(Call::Close)) {
        ::_close(fd);
        return -1;
    }
    return ::_close(fd);
}

int Rename(const char* from, const char* to) {
    if (Injected(Call::Rename)) return -1;
    const std::wstring source = LongPath(from ? from : "");
    const std::wstring target = LongPath(to ? to : "");
    if (source.empty() || target.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Replaces the target as rename() does, and is on the disk when it returns.
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
        !(::GetLastError() == ERROR_ACCESS_DENIED && RenameOverOpenTarget(source, target))) {
        // The last error is that of MoveFileExW, or of RenameOverOpenTarget when access was denied
        // and the second way was tried.
        return FailWithLastError();
    }
    // Reached by both ways of renaming, so the test hook runs after every success, with the
    // caller's own spelling of the path.
    AfterRename(to);
    return 0;
}

int Unlink(const char* path) {
    if (Injected(Call::Unlink)) return -1;
    const std::wstring name = LongPath(path ? path : "");
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::DeleteFileW(name.c_str()) ? 0 : FailWithLastError();
}

int Mkdir(const char* path, mode_t mode) {
    if (Injected(Call::Mkdir)) return -1;
    const std::wstring name = LongPath(path ? path : "");
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    SECURITY_ATTRIBUTES* security = nullptr;
    // Follows the rule of Open: a mode without group and other bits gets the private ACL or fails,
    // while any other mode inherits from the parent folder.
    if (IsPrivateMode(mode)) {
        security = static_cast<SECURITY_ATTRIBUTES*>(PrivateSecurity());
        if (!security) {
            errno = EACCES;
            return -1;
        }
    }
    return ::CreateDirectoryW(name.c_str(), security) ? 0 : FailWithLastError();
}

int Mkdirat(int dir, const char* name, mode_t mode) {
    if (Injected(Call::Mkdir)) return -1;
    // The handle still belongs to `dir` and must not be closed here.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(dir));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    std::wstring folder(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(handle, folder.data(), static_cast<DWORD>(folder.size()), 0);
    // A result at or above the buffer size is the space needed with the terminator; a smaller one
    // is the length without it. So a long path takes a second call with a larger buffer.
    if (n >= folder.size()) {
        folder.resize(n);
        n = ::GetFinalPathNameByHandleW(handle, folder.data(), static_cast<DWORD>(folder.size()), 0);
    }
    if (n == 0 || n >= folder.size()) return FailWithLastError();
    folder.resize(n);
    // The folder's path comes with the "\\?\" prefix, which LongPath leaves alone, so `name` is
    // taken literally: "..", for example, is not resolved.
    const std::string path = Narrow(folder) + "\\" + (name ? name : "");
    return Mkdir(path.c_str(), mode);
}

int Fsync(int fd) {
    if (Injected(Call::Fsync)) return -1;
    // _commit has the system write the file's buffered data to the disk.
    return ::_commit(fd);
}

int CloneFile(int, int) {
    // Counts as a Write although nothing is copied, so a test's count covers the attempt here as
    // it does on POSIX.
    if (Injected(Call::Write)) return -1;
    // Block cloning is for ReFS volumes only; the copy reads and writes instead.
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t CopyRange(int, off_t*, int, off_t*, std::size_t) {
    if (Injected(Call::Read) || Injected(Call::Write)) return -1;
    // One of the errors by which the header lets a caller know that the file system cannot copy by
    // itself.
    errno = ENOSYS;
    return -1;
}

}  // namespace twsupport::platform::sys
