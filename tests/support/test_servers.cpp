/*
 * Turns constructor arguments into command lines for Python server scripts, which ServerProcess
 * runs as children, and reads back the logs and mail files they leave on disk. Folders and
 * password files have to exist before a child starts, so each constructor prepares them first and
 * launches last. Two further servers run inside the test process on a plain loopback socket, one
 * that never answers and one that answers slowly from a thread. The test certificates come from
 * the openssl command line, with the CA's key kept in the folder so that more certificates can be
 * signed later.
 */
#include "support/test_servers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_env.h"
#include "support/test_platform.h"

namespace twsupport::test {
namespace {

// A final line break does not yield an extra empty line, but an empty line in the middle is kept:
// "a\n\nb\n" gives "a", "" and "b". Text after the last line break counts as a line too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// Counts up from 1 and stops at the first number without a file, so files 1, 2 and 4 give two
// entries. Counting instead of listing the folder keeps the order numeric, with 10 after 9. A
// folder that does not exist gives an empty result.
std::vector<std::string> SavedFiles(const std::string& dir, const std::string& extension) {
    std::vector<std::string> out;
    for (int n = 1;; ++n) {
        const std::string path = dir + "/" + std::to_string(n) + extension;
        if (!std::filesystem::exists(path)) break;
        out.push_back(ReadFileBytes(path));
    }
    return out;
}

// A file of the test only the test's user can read, holding a secret for a server.
std::string SecretFile(const std::string& path, const std::string& secret) {
    namespace fs = std::filesystem;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The mode is narrowed while the file is still empty, so the secret is never in it under
        // wider permissions.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        // The flush brings a write error out here; without it the error would surface in the
        // destructor, which cannot report it.
        if (!(out << secret) || !out.flush()) throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// An option left at its default adds no flag, and a drop_after of zero or less counts as not set.
// The FTP and SFTP scripts both get their flags from here, so a flag added here reaches both.
void AddTransferOptions(std::vector<std::string>& args, const TransferServerOptions& o) {
    if (!o.tls_cert.empty()) args.insert(args.end(), {"--tls-cert", o.tls_cert});
    if (o.tls_required) args.push_back("--tls-required");
    if (o.drop_after > 0) args.insert(args.end(), {"--drop-after", std::to_string(o.drop_after)});
    if (!o.log.empty()) args.insert(args.end(), {"--log", o.log});
    if (!o.command_log.empty()) args.insert(args.end(), {"--command-log", o.command_log});
}

}  // namespace

// process_ starts the child as it is initialised and cannot be assigned afterwards, so the lambda,
// called on the spot, builds the whole argument list inside the initialiser list.
HttpServer::HttpServer(const std::string& root, const std::string& log, const std::string& tls_cert)
    : log_(log), tls_(!tls_cert.empty()), process_("http_server.py", [&] {
          std::vector<std::string> args = {"--root", root, "--log", log};
          if (!tls_cert.empty()) args.insert(args.end(), {"--tls-cert", tls_cert});
          return args;
      }()) {
    if (tls_) process_.AddressByName();
}

std::vector<std::string> HttpServer::Requests() const { return Lines(ReadFileBytes(log_)); }

FtpServer::FtpServer(const std::string& root, const std::string& user, const std::string& password,
                     const std::vector<std::string>& read_only, bool anonymous, int throttle) {
    // Also creates the parent folders, which the password file needs: it is written beside the
    // root as root + ".password", and so stays out of the folder the server is given.
    std::filesystem::create_directories(root);
    std::vector<std::string> args = {"--root", root, "--user", user, "--password-file",
                                     SecretFile(root + ".password", password)};
    for (const auto& folder : read_only) {
        args.push_back("--read-only");
        args.push_back(folder);
    }
    if (anonymous) args.push_back("--anonymous");
    if (throttle > 0) {
        args.push_back("--throttle");
        args.push_back(std::to_string(throttle));
    }
    // ServerProcess is held by pointer so that it can start here, after the folder and the
    // password file are in place. Its constructor returns when the server is ready, so HostPort()
    // is valid as soon as this object exists.
    process_ = std::make_unique<ServerProcess>("ftp_server.py", args);
}

// Runs the same script as FtpServer and differs only in the flags it passes.
SecureFtpServer::SecureFtpServer(const std::string& root, const std::string& user,
                                 const std::string& password, const TransferServerOptions& options,
                                 bool refuse_prot_p) {
    std::filesystem::create_directories(root);
    std::vector<std::string> args = {"--root", root, "--user", user, "--password-file",
                                     SecretFile(root + ".password", password)};
    AddTransferOptions(args, options);
    if (refuse_prot_p) args.push_back("--refuse-prot-p");
    process_ = std::make_unique<ServerProcess>("ftp_server.py", args);
    if (!options.tls_cert.empty()) process_->AddressByName();
}

SftpServer::SftpServer(const std::string& root, const std::string& user, const std::string& password,
                       const std::string& host_key, const std::string& known_hosts,
                       const TransferServerOptions& options, const std::string& auth_log) {
    std::filesystem::create_directories(root);
    // The password travels as the path of a file, so it does not show in the child's command line.
    std::vector<std::string> args = {"--root", root, "--user", user, "--password-file",
                                     SecretFile(root + ".password", password), "--host-key",
                                     host_key, "--known-hosts", known_hosts};
    AddTransferOptions(args, options);
    if (!auth_log.empty()) args.insert(args.end(), {"--auth-log", auth_log});
    process_ = std::make_unique<ServerProcess>("sftp_server.py", args);
}

std::vector<UploadLogLine> ReadUploadLog(const std::string& log, std::size_t at_least) {
    std::vector<UploadLogLine> out;
    // Polls every 10 ms for at most 1000 rounds, about 10 s. With at_least 0 the loop is skipped
    // and the log is read as it stands. Running out of time is no error: the caller gets the lines
    // there are, and an absent log gives an empty list.
    for (int waited = 0; at_least > 0 && waited < 1000; ++waited) {
        if (std::filesystem::exists(log) && Lines(ReadFileBytes(log)).size() >= at_least) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(log)) return out;
    for (const std::string& line : Lines(ReadFileBytes(log))) {
        // Splitting at the first and the last space keeps a path with spaces whole: "STOR my
        // file.txt 120" becomes "STOR", "my file.txt" and 120. A line with fewer than two spaces
        // is skipped.
        const auto a = line.find(' ');
        const auto b = line.rfind(' ');
        if (a == std::string::npos || b == a) continue;
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), std::atol(line.c_str() + b + 1)});
    }
    return out;
}

// The steps build on each other: the CA's key and certificate, a request for the server, the
// extensions file, the signed certificate, then certificate and key joined into server.pem. "set
// -e" ends the script at the first step that fails, which turns into the exception below. The
// certificates are valid for two days, so they are made per test and not stored. ca.key stays in
// the folder because Certify signs with it.
TestCa::TestCa(const std::string& where) : folder(where) {
    std::filesystem::create_directories(folder);
    const std::string d = ShellQuote(folder);
    ca_file = folder + "/ca.pem";
    server_pem = folder + "/server.pem";
    const std::string script =
        "set -e; cd " + d + "; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=twsupport test CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' 2>/dev/null; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n' > server.ext; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.crt -days 2 -extfile server.ext 2>/dev/null; "
        "cat server.crt server.key > server.pem; chmod 600 server.pem server.key ca.key";
    if (RunCommand(script) != 0) throw std::runtime_error("openssl could not make the test CA");
}

// Works in the folder the constructor filled and needs its ca.pem and ca.key. Certify("other",
// "DNS:other.example") leaves other.key, other.csr, other.ext and other.crt there and returns the
// path of other.pem. The alternative names reach printf as an argument for %s, not as part of its
// format, so a percent sign in them is taken literally. The name "server" would overwrite the
// files of the constructor's own certificate.
std::string TestCa::Certify(const std::string& name, const std::string& subject_alt_names) const {
    const std::string n = ShellQuote(name);
    const std::string script =
        "set -e; cd " + ShellQuote(folder) + "; "
        "openssl req -newkey rsa:2048 -nodes -keyout " + n + ".key -out " + n + ".csr "
        "-subj '/CN=" + name + "' 2>/dev/null; "
        "printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' " +
        ShellQuote(subject_alt_names) + " > " + n + ".ext; "
        "openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out " + n + ".crt -days 2 -extfile " + n + ".ext 2>/dev/null; "
        "cat " + n + ".crt " + n + ".key > " + n + ".pem; chmod 600 " + n + ".pem " + n + ".key";
    if (RunCommand(script) != 0) throw std::runtime_error("openssl could not certify " + name);
    return folder + "/" + name + ".pem";
}

SmtpServer::SmtpServer(const std::string& mail_dir, const SmtpServerOptions& o)
    : dir_(mail_dir), process_("smtp_server.py", [&] {
          std::vector<std::string> args = {"--mail-dir", mail_dir};
          if (!o.tls_cert.empty()) args.insert(args.end(), {"--tls-cert", o.tls_cert});
          if (o.smtps) args.push_back("--smtps");
          if (!o.auth_user.empty()) {
              // The password file goes beside mail_dir, so the parent folder must exist before
              // SecretFile opens it. Without a login nothing is written here and the folder is
              // left to the script.
              std::filesystem::create_directories(mail_dir);
              args.insert(args.end(), {"--auth-user", o.auth_user, "--auth-password-file",
                                       SecretFile(mail_dir + ".password", o.auth_password)});
          }
          return args;
      }()) {
    if (!o.tls_cert.empty()) process_.AddressByName();
}

SmtpServer::SmtpServer(const std::string& mail_dir, bool refuse)
    : dir_(mail_dir),
      process_("smtp_server.py", refuse ? std::vector<std::string>{"--mail-dir", mail_dir, "--refuse"}
                                        : std::vector<std::string>{"--mail-dir", mail_dir}) {}

std::vector<std::string> SmtpServer::Messages() const { return SavedFiles(dir_, ".eml"); }
std::vector<std::string> SmtpServer::Envelopes() const { return SavedFiles(dir_, ".env"); }

// Listens but never accepts. The system completes the connection by itself, so a client gets
// connected and then waits for a greeting that does not come.
SilentServer::SilentServer() { fd_ = ListenOnLoopback(&port_); }

SilentServer::~SilentServer() { CloseSocket(fd_); }

bool SilentServer::WaitForClient() const {
    // A connection waiting to be accepted makes the listening socket readable.
    return WaitReadable(fd_, 10000);
}

// The port is known before the thread starts, so HostPort() can be used at once. If no client
// connects within 8 s the thread just ends, and ClientLeft() then reports false.
DrippingServer::DrippingServer() {
    fd_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
        if (!WaitReadable(fd_, 8000)) return;
        const Socket client = AcceptConnection(fd_);
        if (client == kNoSocket) return;
        // The line is 50 bytes long, so ten pieces of 5 bytes make one line and the 160 steps send
        // 16 of them. The dash after 220 marks a reply that continues, so the client keeps waiting
        // for a final line.
        const std::string line = "220-dripping, one line after another, never done\r\n";
        std::size_t at = 0;
        for (int step = 0; step < 160; ++step) {  // 5 bytes every 50 ms: 8 s
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char piece[5];
            for (char& c : piece) {
                c = line[at];
                // The position wraps round at the end of the text, so a piece may hold the end of
                // one line and the start of the next.
                at = (at + 1) % line.size();
            }
            // A failed send is how a departed client is noticed. That can take a few steps, since
            // the system may still accept bytes just after the other side has closed.
            if (!SendAll(client, piece, sizeof piece)) {
                client_left_ = true;
                break;
            }
        }
        CloseSocket(client);
    });
}

// The thread uses fd_, so it is joined before the socket is closed. The destructor can therefore
// block until the drip is over.
DrippingServer::~DrippingServer() {
    if (thread_.joinable()) thread_.join();
    CloseSocket(fd_);
}

bool DrippingServer::ClientLeft() {
    // The join makes the answer final: before it, false could also mean that the drip is still
    // running. A second call finds nothing to join and returns the same answer.
    if (thread_.joinable()) thread_.join();
    return client_left_;
}

// Lets the system pick a free port by listening for a moment, then closes the socket, so that a
// connection to the returned number is refused.
int ClosedPort() {
    int port = 0;
    CloseSocket(ListenOnLoopback(&port));
    return port;
}

}  // namespace twsupport::test
