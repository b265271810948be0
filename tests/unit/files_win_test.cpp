// The file services on Windows: wide names, long paths, binary bytes, replacing renames,
// the user's own ACL, the link rule for reparse points, the locks of temporaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/archive/pipeline.h"
#include "platform/files/files.h"
#include "platform/syscalls.h"
#include "support/test_platform.h"
#include "twsupport/scripted_user_interface.h"
#include "twsupport/settings.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

namespace twsupport::platform {
namespace {

using test::IsUsersAlone;

// A fresh folder of the test's own below the system's temporary folder, removed at the end.
class WinFiles : public ::testing::Test {
protected:
    WinFiles() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        root = sys::Narrow(std::wstring(temp, n)) + "twsupport-win-test-" + std::to_string(::GetCurrentProcessId()) +
               "-" + std::to_string(now.QuadPart) + "-" + std::to_string(++counter);
        EXPECT_TRUE(::CreateDirectoryW(sys::LongPath(root).c_str(), nullptr));
    }
    ~WinFiles() override { RemoveTree(sys::LongPath(root)); }

    std::string Path(const std::string& relative) const { return root + "\\" + relative; }

    static void RemoveTree(const std::wstring& path) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            WIN32_FIND_DATAW data{};
            const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
            if (find != INVALID_HANDLE_VALUE) {
                do {
                    const std::wstring name = data.cFileName;
                    if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
                } while (::FindNextFileW(find, &data));
                ::FindClose(find);
            }
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            ::RemoveDirectoryW(path.c_str());
        } else {
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    }

    // The bytes on the disk, read past the library with the wide API.
    static std::string RawBytes(const std::string& path) {
        const HANDLE h = ::CreateFileW(sys::LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string out;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
        ::CloseHandle(h);
        return out;
    }

    // The wide names in a folder, as the system has them.
    static std::vector<std::wstring> WideNames(const std::string& folder) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data{};
        const HANDLE find = ::FindFirstFileW((sys::LongPath(folder) + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root;
    static inline int counter = 0;
};

// "Müller-日本-Ωmega.txt": outside every ANSI code page at once.
const std::string kName = "M\xC3\xBCller-\xE6\x97\xA5\xE6\x9C\xAC-\xCE\xA9mega.txt";
const std::wstring kWideName = L"M\u00FCller-\u65E5\u672C-\u03A9mega.txt";

TEST_F(WinFiles, NonAnsiNamesRoundTrip) {
    const std::string folder = Path("\xC3\x84rger");  // "Ärger"
    ASSERT_TRUE(CreatePath(folder));
    const std::string file = folder + "\\" + kName;
    ASSERT_TRUE(WriteFileAtomically(file, "content", 0644));
    // The system holds the very name, not its bytes read in the ANSI code page.
    EXPECT_EQ(WideNames(folder), std::vector<std::wstring>{kWideName});
    std::string read;
    EXPECT_TRUE(ReadWholeFile(file, read, 100));
    EXPECT_EQ(read, "content");
    EXPECT_EQ(GetFileSize(file), 7);
    EXPECT_EQ(ListFiles(folder, "*.txt", false), FileListing{folder + "/" + kName});
    EXPECT_EQ(MatchingEntries(folder + "\\*mega.txt"), std::vector<std::string>{kName});
    EXPECT_TRUE(OrdinaryFileMatches(folder + "\\M*"));

    ScriptedUserInterface ui;
    const std::string copy = Path("\xCE\xA9-copy.txt");
    EXPECT_EQ(ShellCopyFile(file, copy, "Saving", ui, false, true), 0);
    EXPECT_EQ(RawBytes(copy), "content");
    FileInfo info;
    const int fd = OpenFoundFile(copy, info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.size, 7u);
    CloseReadFile(fd);
}

// The files of a held folder are described without asking for their volume again: what
// they tell is what their own descriptor tells, so that the same file is known as one.
TEST_F(WinFiles, FilesOfAHeldFolderAreKnownAsThemselves) {
    const std::string folder = Path("held");
    ASSERT_TRUE(CreatePath(folder));
    FoundFiles found;
    for (const std::string name : {"a.txt", "b.txt"}) {
        const std::string file = folder + "\\" + name;
        ASSERT_TRUE(WriteFileAtomically(file, name + " content", 0644));
        FileInfo seen;
        ASSERT_TRUE(found.Inspect(file, seen));
        FileInfo opened;
        const int fd = found.Open(file, opened);
        ASSERT_GE(fd, 0);
        FileInfo own;
        ASSERT_TRUE(DescribeFile(fd, own));
        CloseReadFile(fd);
        for (const FileInfo& info : {seen, opened}) {
            EXPECT_EQ(info.device, own.device) << name;
            EXPECT_EQ(info.inode, own.inode) << name;
            EXPECT_EQ(info.size, own.size) << name;
            EXPECT_EQ(info.modified, own.modified) << name;
        }
        EXPECT_NE(own.inode, 0u);
        EXPECT_EQ(GetFileSize(file), static_cast<double>(own.size));
        EXPECT_TRUE(IsOrdinaryFile(file));
    }
    EXPECT_EQ(GetFileSize(folder), -1);
    EXPECT_FALSE(IsOrdinaryFile(folder));
}

TEST_F(WinFiles, PathsLongerThanMaxPath) {
    std::string folder = root;
    while (folder.size() <= 300) folder += "\\a-folder-name-of-some-length";
    ASSERT_TRUE(CreatePath(folder));
    const std::string file = folder + "\\" + kName;
    ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_TRUE(WriteFileAtomically(file, "deep", 0600));
    std::string read;
    EXPECT_TRUE(ReadWholeFile(file, read, 100));
    EXPECT_EQ(read, "deep");
    EXPECT_TRUE(AppendToFile(file, "er"));
    EXPECT_EQ(RawBytes(file), "deeper");
    const FileListing all = ListFiles(root, "*", false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(GetFileName(all[0]), kName);
    FileInfo info;
    const int fd = OpenFoundFile(file, info);
    ASSERT_GE(fd, 0);
    CloseReadFile(fd);
    ScriptedUserInterface ui;
    EXPECT_EQ(ShellCopyFile(file, folder + "\\copy.txt", "", ui, true, false), 0);
    EXPECT_EQ(RawBytes(folder + "\\copy.txt"), "deeper");
    EXPECT_EQ(GetFileSize(file), -1);  // moved
    int held = -1;
    const std::string run = MakeRunFolder(folder, held);
    ASSERT_FALSE(run.empty());
    RemoveRunFolder(run, held);
    EXPECT_EQ(GetFileSize(run), -1);
}

TEST_F(WinFiles, BinaryBytesSurviveEveryWay) {
    // What the CRT's text mode would change: CR LF, a lone LF, Ctrl-Z (its end of file), NUL.
    const std::string bytes = std::string("line\r\nnext\nend\x1A" "after\0nul\r", 24);
    const std::string file = Path("binary.bin");
    ASSERT_TRUE(WriteFileAtomically(file, bytes, 0644));
    EXPECT_EQ(RawBytes(file), bytes);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(file, read, 1000));
    EXPECT_EQ(read, bytes);
    ASSERT_TRUE(ReadFileHead(file, read, 1000));
    EXPECT_EQ(read, bytes);
    ASSERT_TRUE(AppendToFile(file, bytes));
    EXPECT_EQ(RawBytes(file), bytes + bytes);
    ScriptedUserInterface ui;
    ASSERT_EQ(ShellCopyFile(file, Path("copy.bin"), "", ui, false, false), 0);
    EXPECT_EQ(RawBytes(Path("copy.bin")), bytes + bytes);
    ASSERT_EQ(CopyFileQuietly(file, Path("quiet.bin")), 0);
    EXPECT_EQ(RawBytes(Path("quiet.bin")), bytes + bytes);
    // And through the seam's descriptors, written in pieces.
    const int fd = sys::Open(Path("seam.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys::WriteAll(fd, bytes.data(), 5), 5);
    ASSERT_EQ(sys::WriteAll(fd, bytes.data() + 5, bytes.size() - 5), static_cast<ssize_t>(bytes.size() - 5));
    ASSERT_EQ(sys::Close(fd), 0);
    EXPECT_EQ(RawBytes(Path("seam.bin")), bytes);
}

TEST_F(WinFiles, ReplacingRenames) {
    const std::string file = Path("target.txt");
    ASSERT_TRUE(WriteFileAtomically(file, "first", 0644));
    // The new file is renamed into place while this process holds it.
    int held = -1;
    FileInfo written;
    ASSERT_TRUE(WriteFileAtomically(file, "second", 0644, &written, &held));
    EXPECT_EQ(RawBytes(file), "second");
    FileInfo info;
    const int again = OpenWrittenFile(file, written, info);
    ASSERT_GE(again, 0);
    EXPECT_EQ(info.size, 6u);
    CloseReadFile(again);
    CloseReadFile(held);
    // Once replaced, the name is another file.
    ASSERT_TRUE(WriteFileAtomically(file, "third", 0644));
    EXPECT_EQ(RawBytes(file), "third");
    EXPECT_EQ(OpenWrittenFile(file, written, info), -1);
    EXPECT_EQ(errno, kReplacedError);
    // The seam's rename replaces as rename() does, and no temporary is left.
    ASSERT_TRUE(WriteFileAtomically(Path("other.txt"), "other", 0644));
    ASSERT_EQ(sys::Rename(Path("other.txt").c_str(), file.c_str()), 0);
    EXPECT_EQ(RawBytes(file), "other");
    EXPECT_EQ(WideNames(root), std::vector<std::wstring>{L"target.txt"});
}

TEST_F(WinFiles, AReaderDoesNotStopTheReplacement) {
    const std::string file = Path("target.txt");
    ASSERT_TRUE(WriteFileAtomically(file, "first", 0644));
    FileInfo before;
    const int reader = OpenRegularFile(file, before);
    ASSERT_GE(reader, 0);
    const bool replaced = WriteFileAtomically(file, "second", 0644);
    const int error = errno;
    char buffer[16] = {};
    const auto n = sys::Read(reader, buffer, sizeof buffer);
    CloseReadFile(reader);
    if (!replaced && error == EACCES) {
        GTEST_SKIP() << "this system cannot rename over an open file (no POSIX rename semantics; Wine 8)";
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(RawBytes(file), "second");
    // The reader keeps what it opened.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "first");
    EXPECT_EQ(WideNames(root), std::vector<std::wstring>{L"target.txt"});
}

TEST_F(WinFiles, ReadAtLeavesTheWritersPosition) {
    const int fd = sys::Open(Path("positions.bin").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys::WriteAll(fd, "abcdef", 6), 6);
    char two[2] = {};
    EXPECT_EQ(ReadAt(fd, two, 2, 6), 0);
    EXPECT_EQ(ReadAt(fd, two, 2, 1), 2);
    EXPECT_EQ(std::string(two, 2), "bc");
    ASSERT_EQ(sys::WriteAll(fd, "gh", 2), 2);
    EXPECT_EQ(FileStartSha256(fd, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // "abc"
    ASSERT_EQ(sys::WriteAll(fd, "ij", 2), 2);
    ASSERT_EQ(sys::Close(fd), 0);
    EXPECT_EQ(RawBytes(Path("positions.bin")), "abcdefghij");
}

TEST_F(WinFiles, DigestsThroughBCrypt) {
    Sha256 digest;
    digest.Update("ab", 2);
    const Sha256 copy = digest;
    digest.Update("c", 1);
    EXPECT_EQ(digest.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Hex leaves the state going on, and a copy goes its own way.
    digest.Update("", 0);
    EXPECT_EQ(digest.Hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(copy.Hex(), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");  // "ab"
    ASSERT_TRUE(WriteFileAtomically(Path("abc.txt"), "abc", 0644));
    EXPECT_EQ(FileSha256(Path("abc.txt")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(WinFiles, PrivateFoldersAndFilesAreTheUsersAlone) {
    const std::string folder = Path("state\\Tarnwell\\Outbox");
    std::string why;
    ASSERT_EQ(PrivateFolder(folder, &why), folder) << why;
    EXPECT_TRUE(IsUsersAlone(folder));
    Settings settings = CurrentSettings();
    settings.temp_dir = root;
    SetCurrentSettings(settings);
    const std::string temp = PrivateTempFolder();
    settings.temp_dir.clear();
    SetCurrentSettings(settings);
    ASSERT_EQ(GetParentFolder(temp), root);
    EXPECT_TRUE(IsUsersAlone(temp));
    int held = -1;
    const std::string run = MakeRunFolder(Path("state"), held);
    ASSERT_FALSE(run.empty());
    EXPECT_TRUE(IsUsersAlone(run));
    // Personal data written 0600 is the user's alone; a file written 0644 is not made so.
    ASSERT_TRUE(WriteFileAtomically(Path("state\\details.txt"), "secret", 0600));
    EXPECT_TRUE(IsUsersAlone(Path("state\\details.txt")));
    ASSERT_TRUE(AppendToFile(Path("state\\log.txt"), "line"));
    EXPECT_TRUE(IsUsersAlone(Path("state\\log.txt")));
    ASSERT_TRUE(WriteFileAtomically(Path("state\\public.txt"), "public", 0644));
    EXPECT_FALSE(IsUsersAlone(Path("state\\public.txt")));
    // A later run's sweep leaves a live run's folder alone.
    int other = -1;
    const std::string second = MakeRunFolder(Path("state"), other);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(GetFileSize(run), 0);
    EXPECT_EQ(::GetFileAttributesW(sys::LongPath(run).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    RemoveRunFolder(second, other);
    RemoveRunFolder(run, held);
    EXPECT_EQ(::GetFileAttributesW(sys::LongPath(run).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WinFiles, HeldTemporariesSurviveTheSweep) {
    const int live = sys::Open(Path("AAA11111111.zip").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(live, 0);
    ASSERT_TRUE(HoldTemporary(live));
    ASSERT_EQ(sys::WriteAll(live, "live", 4), 4);
    const int dead = sys::Open(Path("AAA22222222.zip").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(dead, 0);
    ASSERT_EQ(sys::Close(dead), 0);
    RemoveStaleTemporaries(root, "AAA????????.zip");
    EXPECT_EQ(WideNames(root), std::vector<std::wstring>{L"AAA11111111.zip"});
    // The lock lies beyond the data: the holder's own bytes stay readable to others.
    EXPECT_EQ(RawBytes(Path("AAA11111111.zip")), "live");
    // A copy of the descriptor keeps the hold over the close of the first.
    const int copy = DuplicateDescriptor(live);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(sys::Close(live), 0);
    RemoveStaleTemporaries(root, "AAA????????.zip");
    EXPECT_EQ(WideNames(root), std::vector<std::wstring>{L"AAA11111111.zip"});
    CloseReadFile(copy);
    RemoveStaleTemporaries(root, "AAA????????.zip");
    EXPECT_TRUE(WideNames(root).empty());
}

// True when the DACL of `path` lets Everyone add entries.
bool EveryoneCanAdd(const std::string& path) {
    const HANDLE h = ::CreateFileW(sys::LongPath(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                       &descriptor);
    ::CloseHandle(h);
    bool can = false;
    for (DWORD i = 0; rc == ERROR_SUCCESS && dacl && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ::GetAce(dacl, i, &entry);
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        can = can || (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (ace->Mask & FILE_ADD_FILE) &&
                      ::IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), WinWorldSid));
    }
    if (descriptor) ::LocalFree(descriptor);
    return can;
}

// A fresh folder below `parent` that Everyone can add entries to, "" when none can be had.
// Wine makes a DACL from the Unix mode and gives no folder of its own such a grant, but
// shows the Unix /tmp (mode 1777) as one.
std::string FolderOthersCanWrite(const std::string& parent) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return "";
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::string folder = parent + "\\shared";
    const bool made = ::CreateDirectoryW(sys::LongPath(folder).c_str(), &attributes);
    ::LocalFree(descriptor);
    if (made && EveryoneCanAdd(folder)) return folder;
    return EveryoneCanAdd("Z:\\tmp") ? "Z:\\tmp" : "";
}

TEST_F(WinFiles, FoldersThatOthersCanWrite) {
    ASSERT_TRUE(PrivateFolder(Path("mine\\below")) != "");
    EXPECT_TRUE(OthersCannotWrite(root, "mine\\below"));
    EXPECT_TRUE(OthersCannotWrite(root, "mine"));
    const std::string shared = FolderOthersCanWrite(Path("mine"));
    ASSERT_FALSE(shared.empty());
    const std::string name = GetFileName(shared);
    const std::string base = shared.substr(0, shared.size() - name.size());
    EXPECT_FALSE(OthersCannotWrite(base, name));
    // A folder of the user's alone below it is no better: the level above can be changed.
    const std::string below = shared + "\\" + GetFileName(root);
    ASSERT_EQ(PrivateFolder(below), below);
    EXPECT_FALSE(OthersCannotWrite(base, name + "\\" + GetFileName(root)));
    EXPECT_TRUE(OthersCannotWrite(shared, GetFileName(root)));
    RemoveTree(sys::LongPath(below));
}

// Wine's own export that names the Unix path of a Windows one; null on Windows.
using UnixName = char*(CDECL*)(LPCWSTR);
UnixName WineUnixName() {
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Runs a Unix command from Wine and waits, by looking, until `done` holds: Wine cannot wait
// for a Unix process. False when it could not be started or `done` never came.
template <typename Done>
bool RunUnix(const std::string& command, Done done) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = sys::Wide(command);
    const std::wstring program = sys::Wide("Z:" + command.substr(0, command.find(' ')));
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    for (int i = 0; i < 1000 && !done(); ++i) ::Sleep(5);
    return done();
}

std::string UnixPathOf(UnixName unix_name, const std::string& path) {
    char* name = unix_name(sys::LongPath(path).substr(4).c_str());
    if (!name) return "";
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

bool IsReparsePoint(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(sys::LongPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link at `link` to the folder `target`: a junction (what "mklink /J" makes), or under Wine,
// which keeps no reparse data, a Unix symbolic link, which Wine shows as a reparse point.
// False where neither can be had.
bool PlantJunction(const std::string& link, const std::string& target) {
    if (const UnixName unix_name = WineUnixName()) {
        const std::string from = UnixPathOf(unix_name, target);
        const std::string to = UnixPathOf(unix_name, link);
        return !from.empty() && !to.empty() &&
               RunUnix("/bin/ln -s " + from + " " + to, [&] { return IsReparsePoint(link); });
    }
    if (!::CreateDirectoryW(sys::LongPath(link).c_str(), nullptr)) return false;
    const HANDLE h = ::CreateFileW(sys::LongPath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring full = sys::LongPath(target).substr(4);  // "C:\..."
    const std::wstring substitute = L"\\??\\" + full;
    const auto sub_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const auto print_bytes = static_cast<USHORT>(full.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(std::size_t{16} + sub_bytes + 2 + print_bytes + 2, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto data_length = static_cast<USHORT>(buffer.size() - 8);
    const USHORT fields[] = {0, sub_bytes, static_cast<USHORT>(sub_bytes + 2), print_bytes};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &data_length, 2);
    std::memcpy(buffer.data() + 8, fields, sizeof fields);
    std::memcpy(buffer.data() + 16, substitute.data(), sub_bytes);
    std::memcpy(buffer.data() + 16 + sub_bytes + 2, full.data(), print_bytes);
    DWORD returned = 0;
    const bool ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
    return ok;
}

// Removes a planted link (never what it points to).
void RemoveLink(const std::string& link) {
    if (!IsReparsePoint(link)) return;
    if (::RemoveDirectoryW(sys::LongPath(link).c_str()) || ::DeleteFileW(sys::LongPath(link).c_str())) return;
    if (const UnixName unix_name = WineUnixName()) {
        RunUnix("/bin/rm -f " + UnixPathOf(unix_name, link), [&] { return !IsReparsePoint(link); });
    }
}

TEST_F(WinFiles, AJunctionInAFolderOthersCanWriteIsNotFollowed) {
    ASSERT_TRUE(CreatePath(Path("elsewhere")));
    ASSERT_TRUE(WriteFileAtomically(Path("elsewhere\\secret.txt"), "secret", 0644));
    const std::string shared = FolderOthersCanWrite(root);
    ASSERT_FALSE(shared.empty());
    ASSERT_TRUE(PrivateFolder(Path("own")) != "");
    const std::string planted = shared + "\\" + GetFileName(root) + "-planted";
    ASSERT_TRUE(PlantJunction(planted, Path("elsewhere")));
    ASSERT_TRUE(PlantJunction(Path("own\\trusted"), Path("elsewhere")));
    FileInfo info;
    EXPECT_EQ(OpenFoundFile(planted + "\\secret.txt", info), -1);
    EXPECT_EQ(errno, EACCES);
    FoundFiles found;
    EXPECT_EQ(found.Open(planted + "\\secret.txt", info), -1);
    EXPECT_FALSE(found.Inspect(planted, info));
    // Where only the user can put one, the junction is followed.
    const int fd = OpenFoundFile(Path("own\\trusted\\secret.txt"), info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.size, 6u);
    CloseReadFile(fd);
    // A listing never goes down a junction, wherever it is.
    const FileListing all = ListFiles(root, "*", false);
    EXPECT_EQ(all, FileListing{root + "/elsewhere/secret.txt"});
    std::string why;
    EXPECT_EQ(PrivateFolder(planted + "\\inside", &why), "");
    RemoveLink(planted);
    RemoveLink(Path("own\\trusted"));
}

// The files of a held folder are examined from one listing of it and opened by their names
// in it: a link put in a file's place after the listing is still taken only where nobody but
// the user can put one. (Wine shows only links to folders as reparse points: this one leads
// to a folder, which the walk refuses to read as a file.)
TEST_F(WinFiles, AFileReplacedByALinkAfterTheListingKeepsToTheLinkRule) {
    // Not empty: Wine's removal of a link to an empty folder takes the folder.
    ASSERT_TRUE(CreatePath(Path("elsewhere")));
    ASSERT_TRUE(WriteFileAtomically(Path("elsewhere\\kept.txt"), "kept", 0644));
    const std::string shared = FolderOthersCanWrite(root);
    ASSERT_FALSE(shared.empty());
    const std::string own = Path("own");
    ASSERT_EQ(PrivateFolder(own), own);
    const std::string tag = GetFileName(root);
    struct Case {
        std::string folder;
        int refusal;  // not followed, or followed to a folder
    };
    for (const auto& [folder, refusal] : {Case{shared, EACCES}, Case{own, EINVAL}}) {
        SCOPED_TRACE(folder);
        const std::string plain = folder + "\\" + tag + "-plain.txt";
        const std::string later = folder + "\\" + tag + "-later.txt";
        ASSERT_TRUE(WriteFileAtomically(plain, "plain", 0644));
        ASSERT_TRUE(WriteFileAtomically(later, "later!", 0644));
        FoundFiles found;
        FileInfo info;
        ASSERT_TRUE(found.Inspect(plain, info));
        EXPECT_EQ(info.size, 5u);
        ASSERT_TRUE(found.Inspect(later, info));
        EXPECT_EQ(info.size, 6u);
        DeleteFileQuiet(later);
        ASSERT_TRUE(PlantJunction(later, Path("elsewhere")));
        errno = 0;
        EXPECT_EQ(found.Open(later, info), -1);
        EXPECT_EQ(errno, refusal);
        const int fd = found.Open(plain, info);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(info.size, 5u);
        CloseReadFile(fd);
        RemoveLink(later);
        DeleteFileQuiet(plain);
    }
}

TEST(WinPipeline, CpuCountWithinTheAffinityMask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
    const unsigned count = zipio::UsableCpuCount();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process))));
    // Pinned to one processor, the process counts one.
    const DWORD_PTR one = process & (~process + 1);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), one));
    EXPECT_EQ(zipio::UsableCpuCount(), 1u);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
}

}  // namespace
}  // namespace twsupport::platform
