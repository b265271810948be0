/*
 * Implements the system side of the test support with POSIX calls: temporary folders, the private
 * home and loopback TCP. Sockets are plain descriptors widened to Socket, with failures to connect
 * or accept turned into kNoSocket, whereas failing to listen or to make a folder throws. The
 * registry reset is empty here, as there is no shared store to clear.
 */
#include "support/test_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "support/test_env.h"

namespace twsupport::test {

std::string TempParent() { return std::filesystem::temp_directory_path().string(); }

bool UnderWine() { return false; }

std::string MakeTempFolder(const std::string& parent, const std::string& prefix) {
    // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
    // pattern holds the real name afterwards.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + parent);
    return pattern;
}

void UsePrivateHome(const std::string& root) {
    const std::pair<const char*, const char*> variables[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_STATE_HOME", "/.local/state"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    for (const auto& [name, relative] : variables) {
        const std::string path = root + relative;
        // The folder is there before the variable names it, so a program that expects its base
        // folder to exist finds it.
        std::filesystem::create_directories(path);
        SetVariable(name, path);
    }
}

void ResetRegistry() {}

Socket ListenOnLoopback(int* port) {
    // Close-on-exec keeps programs started by a test from inheriting the socket and holding the
    // port or connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, which lets the kernel choose a free one; getsockname then
    // writes the chosen port back into addr.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot listen");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

Socket ConnectToLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return kNoSocket;
    }
    return fd;
}

bool WaitReadable(Socket socket, int timeout_ms) {
    pollfd waiting{static_cast<int>(socket), POLLIN, 0};
    // A hang-up or a socket error also makes poll return 1, so the caller learns of it from the
    // next receive. A timeout gives 0 and a failed poll -1, both false here.
    return poll(&waiting, 1, timeout_ms) == 1;
}

Socket AcceptConnection(Socket listening) {
    const int fd = accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
        // peer that has gone would raise SIGPIPE and end the test program.
        const ssize_t n = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long ReceiveSome(Socket socket, char* buffer, std::size_t size) {
    return static_cast<long>(recv(static_cast<int>(socket), buffer, size, 0));
}

void CloseSocket(Socket socket) {
    if (socket != kNoSocket) close(static_cast<int>(socket));
}

}  // namespace twsupport::test
