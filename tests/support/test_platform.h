#pragma once

// What the test support needs of the system it runs on, in test_platform_posix.cpp and
// test_platform_win.cpp.

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace twsupport::test {

// Where the private homes of the test programs go.
std::string TempParent();

// A new folder in `parent` that only this process made, named `prefix` and random letters.
std::string MakeTempFolder(const std::string& parent, const std::string& prefix);

// Points the user's home and per-user folders of the system into `root`, for this process
// and the programs it starts.
void UsePrivateHome(const std::string& root);

// Gives the test a fresh registry: on POSIX the store is a file of the test's tree, so
// nothing is left to do; on Windows it is the machine's one registry (Wine's prefix of the
// build), whose keys of the maker are removed.
void ResetRegistry();

// True when the tests run under Wine rather than on Windows or POSIX: some things Wine
// leaves out (named in the skip of each test that meets them) cannot be tested there.
bool UnderWine();

// TCP on 127.0.0.1, enough for the test servers written in C++.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;
// Listens on a free port; throws when it cannot.
Socket ListenOnLoopback(int* port);
// A connection to the port, or kNoSocket.
Socket ConnectToLoopback(int port);
// True when a connection or bytes wait within `timeout_ms`.
bool WaitReadable(Socket socket, int timeout_ms);
Socket AcceptConnection(Socket listening);
// False when the peer has gone.
bool SendAll(Socket socket, const char* data, std::size_t size);
// Bytes read, 0 at the end, -1 on an error.
long ReceiveSome(Socket socket, char* buffer, std::size_t size);
void CloseSocket(Socket socket);

#ifdef _WIN32
// Whether the DACL of `path` lets in the user (with full access) and SYSTEM alone: the
// Windows form of modes 0700 and 0600.
::testing::AssertionResult IsUsersAlone(const std::string& path);
// UTF-8 and the wide strings of the Windows API.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);
#endif

}  // namespace twsupport::test
