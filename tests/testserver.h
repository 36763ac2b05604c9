// In-process HTTP(S) servers on 127.0.0.1 for tests, and test certificates.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pn::testing {

// Runs an httplib server on a free loopback port until destroyed.
class TestServer {
 public:
  explicit TestServer(std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>())
      : srv_(std::move(srv)) {}
  ~TestServer() { Stop(); }
  httplib::Server& srv() { return *srv_; }
  // On a free port, or on the given one (a store that comes back where it was).
  void Start(int port = 0) {
    port_ = port == 0 ? srv_->bind_to_any_port("127.0.0.1")
                      : (srv_->bind_to_port("127.0.0.1", port) ? port : -1);
    th_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    if (th_.joinable()) {
      srv_->stop();
      th_.join();
    }
  }
  int port() const { return port_; }
  std::string url(bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::thread th_;
  int port_ = 0;
};

// A listener that accepts connections and never answers.
class SilentServer {
 public:
  // With a greeting, the first connection gets it in answer to its request, then silence; with
  // hangUp, the connection is closed right after instead.
  // On a free port unless one is given.
  explicit SilentServer(std::string greeting = "", bool hangUp = false, int port = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);  // as the store's server does
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (greeting.empty() && !hangUp) return;
    greeter_ = std::thread([this, greeting, hangUp] {
      pollfd p{fd_, POLLIN, 0};
      while (!stop_ && poll(&p, 1, 50) == 0) {
      }
      if (stop_) return;
      int c = accept(fd_, nullptr, nullptr);
      char buf[4096];
      if (read(c, buf, sizeof buf) > 0 && write(c, greeting.data(), greeting.size()) >= 0) {
        while (!hangUp && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      close(c);
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (greeter_.joinable()) greeter_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread greeter_;
};

// A free port with nothing listening on it.
inline int DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether something on 127.0.0.1 takes a connection at port.
inline bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool on = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return on;
}

// Runs the playnook-store binary on a free port while the object lives.
class StoreProcess {
 public:
  // On a free port unless one is given; with accessLog, what it logs goes there.
  // extra: more of serve's options.
  StoreProcess(const std::string& bin, const std::string& dir, int port = 0,
               const std::string& accessLog = "/dev/null",
               const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {bin, "serve", dir, "--port", std::to_string(port)};
    if (*PN_EMULATOR) args.insert(args.begin(), PN_EMULATOR);
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (!freopen(accessLog.c_str(), "w", stderr)) _exit(126);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    if (fgets(line, sizeof line, f)) {  // "listening on http://127.0.0.1:PORT serving DIR"
      std::string s = line;
      auto p = s.find("http://");
      if (p != std::string::npos) url_ = s.substr(p, s.find(' ', p) - p);
    }
    fclose(f);
  }
  ~StoreProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// A certificate for 127.0.0.1 valid from now+fromDays to now+toDays, signed by
// issuer (self-signed when issuer is null); ca makes it a CA.
inline KeyCert MakeCert(const char* cn, const KeyCert* issuer, bool ca, long fromDays,
                        long toDays) {
  KeyCert kc;
  kc.key = EVP_EC_gen("P-256");
  kc.cert = X509_new();
  X509_set_version(kc.cert, 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(kc.cert), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(kc.cert), toDays * 86400);
  X509_set_pubkey(kc.cert, kc.key);
  X509_NAME* name = X509_get_subject_name(kc.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(kc.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer->cert : kc.cert, kc.cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(kc.cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256());
  return kc;
}

inline void WritePem(const KeyCert& kc, const std::string& certPath, const std::string& keyPath) {
  FILE* f = fopen(certPath.c_str(), "w");
  PEM_write_X509(f, kc.cert);
  fclose(f);
  if (!keyPath.empty()) {
    f = fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(f, kc.key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
  }
}

inline void FreeCert(KeyCert& kc) {
  X509_free(kc.cert);
  EVP_PKEY_free(kc.key);
}

}  // namespace pn::testing
