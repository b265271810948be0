/*
 * Implements the system side of the test support with Win32 and Winsock: temporary folders, the
 * private home, the registry reset, a DACL check and loopback TCP. Text is UTF-8 at the interface
 * and is converted with Wide() and Narrow() for the wide API calls. Listening and connecting
 * sockets both come from NewSocket(), which starts Winsock first, so callers need no setup of
 * their own. The other socket functions work on sockets obtained that way.
 */
#include "support/test_platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/syscalls.h"
#include "support/test_env.h"

namespace twsupport::test {

bool UnderWine() {
    // Wine's ntdll.dll exports this function and that of Windows does not. The answer cannot
    // change while the process runs, so it is looked up once.
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The DACL of `path`: allowing entries for the user and SYSTEM only, the user's with full
// access. (Whether it is protected is not asked: Wine never says so.)
::testing::AssertionResult IsUsersAlone(const std::string& path) {
    // READ_CONTROL is the right needed to read the DACL, and FILE_FLAG_BACKUP_SEMANTICS is what
    // lets CreateFileW open a folder as well as a file.
    const HANDLE h = ::CreateFileW(platform::sys::LongPath(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << path << " cannot be opened";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    const DWORD rc = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                       &descriptor);
    ::CloseHandle(h);
    // A null DACL grants everyone full access, so it counts as a failure although the call itself
    // succeeded.
    if (rc != ERROR_SUCCESS || !dacl) return ::testing::AssertionFailure() << "no DACL: " << rc;
    // The SDDL text serves only the failure message at the end; the verdict comes from the entries
    // themselves.
    LPWSTR text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr);
    const std::string sddl = text ? platform::sys::Narrow(text) : "";
    if (text) ::LocalFree(text);
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // GetTokenInformation writes a TOKEN_USER followed by the SID it points to. A SID takes at
    // most 68 bytes, so 256 hold both, and me stays valid as long as this buffer.
    unsigned char user[256];
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, user, sizeof user, &size);
    ::CloseHandle(token);
    const PSID me = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    bool mine = false;
    bool others = false;
    // dacl points into descriptor, which is why descriptor is freed only after this loop.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ::GetAce(dacl, i, &entry);
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        // The SID is stored inside the entry itself, and SidStart is merely its first DWORD.
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if (::EqualSid(sid, me)) {
            // Every bit of FILE_ALL_ACCESS has to be there: an entry that grants just reading and
            // writing leaves mine false.
            mine = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else if (!::IsWellKnownSid(sid, WinLocalSystemSid)) {
            others = true;
        }
    }
    ::LocalFree(descriptor);
    if (!mine || others) return ::testing::AssertionFailure() << sddl << " is not the user's alone";
    return ::testing::AssertionSuccess();
}

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminating null is counted or written. Empty text returns early because the API treats a length
// of 0 as an error. A two-byte UTF-8 letter such as é gives n = 1.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The reverse of Wide(), with the same measuring call and the same early return for empty text; é
// gives n = 2 here.
std::string Narrow(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

void StartSockets() {
    // The static runs WSAStartup once, on the first call, and keeps the result, so after a failed
    // start each later call throws too. Winsock then stays started until the process ends.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}

SOCKET NewSocket() {
    StartSockets();
    // The flag keeps child processes from inheriting the socket, which would hold a port or
    // connection open after the test closes it.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

// Address and port are stored in network byte order. Port 0, which ListenOnLoopback passes, asks
// the system for a free one.
sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    return addr;
}

}  // namespace

// A folder of the build on Wine's drive Z:, where a Windows path and the Linux path of the
// same file name the same folders (Z:\a\b is /a/b): programs that the Linux side runs take
// the Linux names, and Windows programs among them read those names on drive Z: as well.
std::string TempParent() {
    const std::filesystem::path parent =
        std::filesystem::path(Wide(TWSUPPORT_TEST_TEMP_DIR)).make_preferred();
    // Does nothing when the folder is already there, so repeated calls are fine.
    std::filesystem::create_directories(parent);
    return Narrow(parent.wstring());
}

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the terminating null, so 1 is taken off: 37 - 1 leaves indexes 0 to 35,
        // the 26 letters and 10 digits.
        for (int i = 0; i < 8; ++i) name += letters[random() % (sizeof letters - 1)];
        const std::wstring path = (std::filesystem::path(Wide(parent)) / Wide(name)).wstring();
        // Fails on a name that is there already, whoever made it.
        if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
        // Only a name clash is worth another random name. Other errors, such as a missing parent,
        // would come back each time, so they go straight to the throw.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary folder in " + parent);
}

void UsePrivateHome(const std::string& root) {
    const std::pair<const char*, const char*> variables[] = {
        {"USERPROFILE", ""},
        {"HOME", ""},
        {"APPDATA", "\\AppData\\Roaming"},
        {"LOCALAPPDATA", "\\AppData\\Local"},
        {"TEMP", "\\AppData\\Local\\Temp"},
        {"TMP", "\\AppData\\Local\\Temp"},
        {"ProgramData", "\\ProgramData"},
        {"ALLUSERSPROFILE", "\\ProgramData"},
    };
    for (const auto& [name, relative] : variables) {
        const std::string path = root + relative;
        // The path is widened first, because a narrow path would be read in the system's code page
        // and not as UTF-8. TEMP and TMP share a folder, and making it twice does no harm.
        std::filesystem::create_directories(std::filesystem::path(Wide(path)));
        SetVariable(name, path);
    }
}

void ResetRegistry() {
    struct Place {
        HKEY root;
        const wchar_t* key;
        REGSAM view;
    };
    // VirtualStore is where Windows redirects a program's writes to machine keys it may not
    // change, so copies there would outlive a reset of the machine keys alone. The machine key is
    // listed once for each registry view, as 32-bit and 64-bit programs see different ones.
    const Place places[] = {
        {HKEY_CURRENT_USER, L"Software\\Tarnwell", 0},
        {HKEY_CURRENT_USER, L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\Tarnwell", 0},
        {HKEY_CURRENT_USER,
         L"Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Tarnwell", 0},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tarnwell", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tarnwell", KEY_WOW64_64KEY},
    };
    for (const Place& p : places) {
        HKEY key = nullptr;
        LSTATUS status = RegOpenKeyExW(p.root, p.key, 0, KEY_ALL_ACCESS | p.view, &key);
        // A key that does not exist is already in the wanted state. Another failure to open it
        // skips both deletions and reaches the throw below.
        if (status == ERROR_FILE_NOT_FOUND) continue;
        if (status == ERROR_SUCCESS) {
            // With a null subkey this empties the key but leaves the key itself. RegDeleteKeyExW
            // refuses a key that still has subkeys, so the emptying has to come first.
            status = RegDeleteTreeW(key, nullptr);
            RegCloseKey(key);
        }
        if (status == ERROR_SUCCESS) status = RegDeleteKeyExW(p.root, p.key, p.view, 0);
        if (status != ERROR_SUCCESS) throw std::runtime_error("cannot remove the test's registry keys");
    }
}

Socket ListenOnLoopback(int* port) {
    const SOCKET s = NewSocket();
    sockaddr_in addr = Loopback(0);
    int len = sizeof addr;
    // The checks run in order and stop at the first failure. getsockname comes last because the
    // system's choice of port is known only after bind.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, 8) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        throw std::runtime_error("cannot listen");
    }
    *port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket ConnectToLoopback(int port) {
    const SOCKET s = NewSocket();
    if (s == INVALID_SOCKET) return kNoSocket;
    const sockaddr_in addr = Loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

bool WaitReadable(Socket socket, int timeout_ms) {
    WSAPOLLFD waiting{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    // A closed or failed connection also counts as ready, and the next receive then reports it. A
    // timeout gives 0 and an error -1, so both return false.
    return WSAPoll(&waiting, 1, timeout_ms) == 1;
}

Socket AcceptConnection(Socket listening) {
    const SOCKET s = accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    // INVALID_SOCKET is an unsigned value, so it is translated explicitly to the signed kNoSocket.
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
    while (size > 0) {
        // send may accept fewer bytes than offered, so the loop moves on by n: with 10 bytes and n
        // = 4, the next round offers the remaining 6.
        const int n = send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
    // recv gives 0 once the peer has closed and SOCKET_ERROR, which is -1, on failure, matching
    // what the header promises.
    return recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

void CloseSocket(Socket socket) {
    // kNoSocket is accepted and ignored, so a caller may pass the result of a failed connect.
    if (socket != kNoSocket) closesocket(static_cast<SOCKET>(socket));
}

}  // namespace twsupport::test
