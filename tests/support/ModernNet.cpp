#include "support/ModernNet.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAttempts = 4;

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Runs a short command to its end; false when it failed or took too long.
bool RunToEnd(const std::vector<std::string>& argv, const std::string& dir,
              const std::string& output, Millis bound = Millis(30000)) {
  pid_t pid = SpawnServer(argv, dir, output);
  if (pid < 0) return false;
  const auto deadline = Clock::now() + bound;
  int status = 0;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(Millis(10));
  }
  StopServer(&pid);
  return false;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc | std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

bool ModernNet::Installed() {
  return access(kIrcd, X_OK) == 0 && access(kServices, X_OK) == 0 && access(kOpenssl, X_OK) == 0 &&
         access("/etc/anope/services.conf", R_OK) == 0;
}

bool ModernNet::MakeCertificate(const std::string& dir, const std::string& stem,
                                const std::string& commonName, const std::string& subjectAltName,
                                std::string* error) {
  const std::string crt = dir + "/" + stem + ".crt", key = dir + "/" + stem + ".key";
  std::vector<std::string> argv = {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                   "-keyout", key, "-out", crt, "-days", "30", "-subj",
                                   "/CN=" + commonName};
  if (!subjectAltName.empty()) {
    argv.push_back("-addext");
    argv.push_back("subjectAltName=" + subjectAltName);
  }
  const std::string log = dir + "/" + stem + ".openssl.out";
  if (!RunToEnd(argv, dir, log)) {
    if (error) *error = "openssl req failed:\n" + ReadWholeFile(log);
    return false;
  }
  const std::string both = dir + "/" + stem + ".pem";
  if (!WriteFile(both, ReadWholeFile(crt) + ReadWholeFile(key)) || chmod(both.c_str(), 0600) != 0) {
    if (error) *error = "cannot write " + both;
    return false;
  }
  chmod(key.c_str(), 0600);
  return true;
}

std::string ModernNet::Fingerprint(const std::string& certPath) {
  const std::string out = certPath + ".sha256";
  if (!RunToEnd({kOpenssl, "x509", "-in", certPath, "-noout", "-fingerprint", "-sha256"}, "/", out))
    return "";
  // "sha256 Fingerprint=AB:CD:..."
  const std::string text = ReadWholeFile(out);
  std::string hex;
  const size_t at = text.find('=');
  if (at == std::string::npos) return "";
  for (size_t i = at + 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isxdigit(c)) hex += static_cast<char>(std::tolower(c));
  }
  return hex.size() == 64 ? hex : "";
}

ModernNet::ModernNet(const Options& options, Millis timeout) {
  if (!Installed()) {
    error_ = "inspircd, anope or openssl is not installed";
    return;
  }
  char dir[] = "/tmp/qelvo-modernnet-XXXXXX";
  if (!mkdtemp(dir)) {
    error_ = "cannot make a temp dir";
    return;
  }
  dir_ = dir;
  std::error_code ec;
  std::filesystem::create_directories(dir_ + "/anope/conf", ec);
  std::filesystem::create_directories(dir_ + "/anope/data", ec);
  std::filesystem::create_directories(dir_ + "/anope/logs", ec);
  if (!MakeCertificate(dir_, "server", kServerName, std::string("DNS:") + kServerName + ",IP:127.0.0.1",
                       &error_))
    return;
  cert_ = dir_ + "/server.crt";
  fingerprint_ = Fingerprint(cert_);
  if (fingerprint_.empty()) {
    error_ = "cannot read the certificate's fingerprint";
    return;
  }
  const auto deadline = Clock::now() + timeout;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    bool portTaken = false;
    if (StartOnce(options, left, &portTaken)) {
      error_.clear();
      return;
    }
    Stop();
    if (!portTaken) break;
  }
  if (error_.empty()) error_ = "the network did not start in time:\n" + Log();
}

ModernNet::~ModernNet() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string ModernNet::Log() const {
  if (dir_.empty()) return "";
  return "--- inspircd:\n" + ReadWholeFile(dir_ + "/inspircd.out") + ReadWholeFile(dir_ + "/ircd.log") +
         "--- anope:\n" + ReadWholeFile(dir_ + "/anope.out");
}

bool ModernNet::StartOnce(const Options& options, Millis timeout, bool* portTaken) {
  plain_ = FreeLoopbackPort();
  tls_ = FreeLoopbackPort();
  link_ = FreeLoopbackPort();
  if (plain_ == 0 || tls_ == 0 || link_ == 0 || plain_ == tls_ || tls_ == link_ || plain_ == link_) {
    *portTaken = true;
    return false;
  }
  const std::string p = std::to_string(plain_), t = std::to_string(tls_), l = std::to_string(link_);
  if (!WriteFile(dir_ + "/motd.txt", "Welcome to ModernNet\n")) return false;
  const std::string conf =
      "<config format=\"xml\">\n"
      "<server name=\"" + std::string(kServerName) + "\" description=\"modern test network\" network=\"" +
      kNetwork + "\">\n"
      "<admin name=\"admin\" nick=\"admin\" email=\"admin@example.org\">\n"
      "<bind address=\"127.0.0.1\" port=\"" + p + "\" type=\"clients\">\n"
      "<bind address=\"127.0.0.1\" port=\"" + t + "\" type=\"clients\" sslprofile=\"Clients\">\n"
      "<bind address=\"127.0.0.1\" port=\"" + l + "\" type=\"servers\">\n"
      "<module name=\"ssl_gnutls\">\n"
      "<sslprofile name=\"Clients\" provider=\"gnutls\" certfile=\"" + cert_ + "\" keyfile=\"" + dir_ +
      "/server.key\" dhfile=\"\" hash=\"sha256\" requestclientcert=\"yes\">\n"
      "<connect allow=\"*\" timeout=\"60\" pingfreq=\"120\" sendq=\"262144\" recvq=\"8192\" threshold=\"" +
      std::to_string(options.threshold) + "\" commandrate=\"" + std::to_string(options.commandRate) +
      "\" fakelag=\"" + (options.fakelag ? "yes" : "no") + "\" localmax=\"1000\" globalmax=\"1000\" useident=\"no\" limit=\"5000\">\n"
      "<files motd=\"" + dir_ + "/motd.txt\">\n"
      "<pid file=\"" + dir_ + "/inspircd.pid\">\n"
      "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" + dir_ + "/ircd.log\">\n"
      "<options prefixquit=\"Quit: \">\n"
      "<security hidesplits=\"no\" announceinvites=\"dynamic\">\n"
      "<limits maxnick=\"30\" maxchan=\"64\" maxmodes=\"20\" maxident=\"10\" maxhost=\"64\" maxquit=\"255\" "
      "maxtopic=\"307\" maxkick=\"255\" maxreal=\"128\" maxaway=\"200\">\n"
      "<module name=\"cap\"><module name=\"ircv3\"><module name=\"ircv3_accounttag\"><module name=\"ircv3_batch\">\n"
      "<module name=\"ircv3_capnotify\"><module name=\"ircv3_chghost\"><module name=\"ircv3_ctctags\">\n"
      "<module name=\"ircv3_echomessage\"><module name=\"ircv3_invitenotify\"><module name=\"ircv3_labeledresponse\">\n"
      "<module name=\"ircv3_msgid\"><module name=\"ircv3_servertime\"><module name=\"monitor\"><module name=\"namesx\">\n"
      "<module name=\"uhnames\"><module name=\"setname\"><module name=\"sasl\"><module name=\"services_account\">\n"
      "<module name=\"spanningtree\"><module name=\"chanhistory\"><module name=\"sslinfo\"><module name=\"hidechans\">\n"
      "<module name=\"chghost\"><module name=\"sethost\"><setname operonly=\"no\">\n"
      // An operator a test's raw client can become, to change its host.
      "<class name=\"Hosts\" commands=\"SETHOST CHGHOST SETNAME CHGNAME\" privs=\"users/auspex\" usermodes=\"*\" chanmodes=\"*\">\n"
      "<type name=\"Tester\" classes=\"Hosts\">\n"
      "<oper name=\"" + std::string(kOperName) + "\" password=\"" + kOperPassword + "\" host=\"*@*\" type=\"Tester\">\n"
      "<link name=\"services.modern.test\" ipaddr=\"127.0.0.1\" port=\"" + l +
      "\" allowmask=\"127.0.0.0/8\" sendpass=\"linkpass\" recvpass=\"linkpass\">\n"
      "<uline server=\"services.modern.test\" silent=\"yes\">\n"
      "<sasl target=\"services.modern.test\">\n"
      "<chanhistory maxlines=\"50\" notice=\"no\" prefixmsg=\"no\">\n";
  const std::string sts = options.sts ? "<module name=\"ircv3_sts\"><sts host=\"*\" port=\"" + t +
                                             "\" duration=\"" + std::to_string(options.stsDuration) + "\">\n"
                                       : "";
  const std::string channels =
      options.channelsPerUser == 20 ? "" : "<channels users=\"" + std::to_string(options.channelsPerUser) +
                                               "\" opers=\"" + std::to_string(options.channelsPerUser) + "\">\n";
  if (!WriteFile(dir_ + "/inspircd.conf", conf + sts + channels)) return false;

  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/anope", ec)) {
    if (entry.path().extension() != ".conf") continue;
    std::string text = ReadWholeFile(entry.path());
    if (entry.path().filename() == "services.conf") {
      ReplaceAll(&text, "port = 7000", "port = " + l);
      ReplaceAll(&text, "password = \"mypassword\"", "password = \"linkpass\"");
      ReplaceAll(&text, "services.example.com", "services.modern.test");
      ReplaceAll(&text, "casemap = \"ascii\"", "casemap = \"rfc1459\"");
    }
    if (!WriteFile(dir_ + "/anope/conf/" + entry.path().filename().string(), text)) return false;
  }
  // The pid and motd paths are absolute in the shipped file: point them here.
  {
    const std::string path = dir_ + "/anope/conf/services.conf";
    std::string text = ReadWholeFile(path), out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      const size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line.compare(first, 6, "pid = ") == 0)
        line = line.substr(0, first) + "pid = \"" + dir_ + "/anope/anope.pid\"";
      else if (first != std::string::npos && line.compare(first, 7, "motd = ") == 0)
        line = line.substr(0, first) + "motd = \"" + dir_ + "/motd.txt\"";
      out += line + "\n";
      start = end + 1;
    }
    if (!WriteFile(path, out)) return false;
  }

  std::vector<std::string> ircd = {kIrcd, "--config=" + dir_ + "/inspircd.conf", "--nofork"};
  if (getuid() == 0) ircd.push_back("--runasroot");
  ircd_ = SpawnServer(ircd, dir_, dir_ + "/inspircd.out");
  if (ircd_ < 0) {
    error_ = "cannot start inspircd";
    return false;
  }
  const auto deadline = Clock::now() + timeout;
  // Ready once it says it runs; a port taken shows as a failed bind.
  for (;;) {
    const std::string out = ReadWholeFile(dir_ + "/inspircd.out");
    if (Contains(out, "now running")) break;
    if (ServerExited(&ircd_) || (Contains(out, "bind") && Contains(out, "fail")) || Clock::now() > deadline) {
      *portTaken = Contains(out, "bind") || Contains(ReadWholeFile(dir_ + "/ircd.log"), "bind");
      error_ = "inspircd did not start:\n" + Log();
      return false;
    }
    std::this_thread::sleep_for(Millis(20));
  }
  services_ = SpawnServer({kServices, "--confdir=" + dir_ + "/anope/conf", "--dbdir=" + dir_ + "/anope/data",
                           "--logdir=" + dir_ + "/anope/logs", "--modulesdir=/usr/lib/anope",
                           "--localedir=/usr/share/locale", "--nofork"},
                          dir_ + "/anope", dir_ + "/anope.out");
  if (services_ < 0) {
    error_ = "cannot start anope";
    return false;
  }
  for (;;) {
    const std::string out = ReadWholeFile(dir_ + "/anope.out");
    if (Contains(out, "is done syncing")) return true;
    if (ServerExited(&services_) || Clock::now() > deadline) {
      error_ = "the services did not link:\n" + Log();
      return false;
    }
    std::this_thread::sleep_for(Millis(20));
  }
}

void ModernNet::Stop() {
  StopServer(&services_);
  StopServer(&ircd_);
}
