#pragma once

// The test servers of tests/servers (FTP, HTTP, SMTP) as child processes on 127.0.0.1, each
// on a free port, stopped when the object goes. A server is ready when it has printed
// "ready <port>". Under Wine, the Linux side starts them (support/linux_side.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace twsupport::test {

class BrokerCall;

class ServerProcess {
public:
    // Runs TWSUPPORT_TEST_PYTHON with the script of TWSUPPORT_TEST_SERVERS_DIR; throws when
    // it does not get ready.
    ServerProcess(const std::string& script, const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }
    std::string HostPort() const { return host_ + ":" + std::to_string(port_); }
    // A server with a certificate is addressed by the name it carries: Schannel checks a
    // certificate against DNS names only, never against an IP address.
    void AddressByName() {
#ifdef _WIN32
        host_ = "localhost";
#endif
    }

private:
    void Stop();

    long pid_ = -1;  // POSIX: the server, and its output
    int out_ = -1;
    std::shared_ptr<BrokerCall> broker_;  // Windows: the connection that keeps the server
    int port_ = 0;
    std::string host_ = "127.0.0.1";
};

// Serves the files of `root`, logs each request line to `log`; HTTPS with `tls_cert` (a PEM
// of certificate and key).
class HttpServer {
public:
    HttpServer(const std::string& root, const std::string& log, const std::string& tls_cert = "");
    std::string Url(const std::string& path) const {
        return (tls_ ? "https://" : "http://") + process_.HostPort() + path;
    }
    std::string HostPort() const { return process_.HostPort(); }
    // The request lines so far, in order.
    std::vector<std::string> Requests() const;

private:
    std::string log_;
    bool tls_ = false;
    ServerProcess process_;
};

// One account with a password; `read_only` folders below the root refuse stores;
// `throttle` (bytes a second) slows uploads down.
class FtpServer {
public:
    FtpServer(const std::string& root, const std::string& user, const std::string& password,
              const std::vector<std::string>& read_only = {}, bool anonymous = false,
              int throttle = 0);
    std::string HostPort() const { return process_->HostPort(); }

private:
    std::unique_ptr<ServerProcess> process_;
};

// What the FTP and SFTP servers can be told beyond the login.
struct TransferServerOptions {
    std::string tls_cert;      // FTP: offer AUTH TLS with this PEM (certificate and key)
    bool tls_required = false; // FTP: refuse a login or transfer without TLS
    long drop_after = 0;       // break the first upload after this many bytes
    std::string log;           // one line per upload: command, path, bytes received
    std::string command_log = {};  // FTP: every command line received, as it came
};

// The FTP server with the options above; `refuse_prot_p` takes AUTH TLS but refuses PROT P.
class SecureFtpServer {
public:
    SecureFtpServer(const std::string& root, const std::string& user, const std::string& password,
                    const TransferServerOptions& options, bool refuse_prot_p = false);
    std::string HostPort() const { return process_->HostPort(); }

private:
    std::unique_ptr<ServerProcess> process_;
};

// An SFTP server (paramiko) whose login folder is `root`; its host key is kept in
// `host_key` (made when missing) and its known_hosts line written to `known_hosts`;
// `auth_log` gets "PASSWORD <user>" for each password a client sends.
class SftpServer {
public:
    SftpServer(const std::string& root, const std::string& user, const std::string& password,
               const std::string& host_key, const std::string& known_hosts,
               const TransferServerOptions& options = {}, const std::string& auth_log = "");
    std::string HostPort() const { return process_->HostPort(); }

private:
    std::unique_ptr<ServerProcess> process_;
};

// The upload lines of a server's log, each as {command, path, bytes}. The server writes a
// line when it closes the transfer, which may come just after the client saw it break:
// with `at_least`, waits (up to 10 s) for that many lines.
struct UploadLogLine {
    std::string command;
    std::string path;
    long bytes = 0;
};
std::vector<UploadLogLine> ReadUploadLog(const std::string& log, std::size_t at_least = 0);

// Why a refusal of a certificate that no tls_ca_file vouches for cannot be tested under Wine
// (UnderWine()): a test runs its other cases, then skips with this.
constexpr const char* kWineChecksNoCertificateWithoutCaFile =
    "Wine 8's Schannel checks no server certificate at all when no tls_ca_file is given";

// A certificate authority made for one test with `openssl req`, and a server certificate
// for 127.0.0.1 and localhost that it signed, in `folder`.
struct TestCa {
    explicit TestCa(const std::string& folder);
    // One more server certificate and key (PEM) that the CA signed, for the names of
    // `subject_alt_names` (as openssl writes them: "DNS:other.example"), saved as NAME.pem.
    std::string Certify(const std::string& name, const std::string& subject_alt_names) const;
    std::string folder;
    std::string ca_file;      // the CA's certificate (PEM)
    std::string server_pem;   // the server's certificate and key (PEM)
};

// Saves each message as N.eml and N.env in `mail_dir`; `refuse` refuses all.
struct SmtpServerOptions {
    std::string tls_cert;  // offer (and require) STARTTLS with this PEM
    bool smtps = false;    // TLS from the first byte instead
    std::string auth_user; // require SMTP AUTH with this login
    std::string auth_password;
};

class SmtpServer {
public:
    SmtpServer(const std::string& mail_dir, bool refuse = false);
    SmtpServer(const std::string& mail_dir, const SmtpServerOptions& options);
    std::string HostPort() const { return process_.HostPort(); }
    // The saved messages, oldest first, and their envelopes.
    std::vector<std::string> Messages() const;
    std::vector<std::string> Envelopes() const;

private:
    std::string dir_;
    ServerProcess process_;
};

// A port that takes connections and never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits (up to 10 s) until a client has connected; true when one has.
    bool WaitForClient() const;

private:
    std::intptr_t fd_ = -1;
    int port_ = 0;
};

// Takes one connection and drips an endless "220-" greeting at 100 bytes a second, for 8 s
// at most; ClientLeft() tells whether the client hung up before that.
class DrippingServer {
public:
    DrippingServer();
    ~DrippingServer();
    DrippingServer(const DrippingServer&) = delete;
    DrippingServer& operator=(const DrippingServer&) = delete;
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits until the drip has ended; true when the client left first.
    bool ClientLeft();

private:
    std::intptr_t fd_ = -1;
    int port_ = 0;
    std::atomic<bool> client_left_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace twsupport::test
