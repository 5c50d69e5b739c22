// TLS in the server window: /settls, /trust and /setcert, what they store
// and show, and the whole client against InspIRCd's TLS port: refused with
// the line that says how to trust the certificate, then trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/ModernNet.h"
#include "ui/ClientHarness.h"

using namespace qvclient;

namespace {

const std::string E = "\x06";  // the style escape

// The steps share one client and build on each other: the port left by one row decides what the
// next may change. Switching TLS swaps 6667 and 6697, the usual ports, and says so; at 7000 the
// port stays and the extra line is absent.
TEST(TlsCommands, SetTlsMovesThePlainPortAndRefusesOtherWords) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  const struct {
    std::string typed;
    std::vector<std::string> shown;
  } steps[] = {
      {"/settls", {SettingShown("TLS:", "off")}},
      {"/settls on", {"Port 6667 is the usual one in the clear: the port is now 6697", SettingShown("TLS:", "on")}},
      {"/settls yes", {E + "BTLS on or off?" + E + "N " + E + "Iusage: /settls on|off          connect over TLS, or in the clear"}},
      {"/settls", {SettingShown("TLS:", "on")}},
      {"/settls OFF ", {"Port 6697 is the usual one for TLS: the port is now 6667", SettingShown("TLS:", "off")}},
      {"/setport 7000", {SettingShown("Port:", "7000")}},
      {"/settls on", {SettingShown("TLS:", "on")}},  // a port of the user's own stays
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    // Compares all the lines the command added, without style codes. The check after it takes the
    // last line with its codes, so the bold and italic parts are covered as well.
    EXPECT_EQ(ShownAfter(client, step.typed), PlainLines(step.shown));
    EXPECT_EQ(client.LastLine(), step.shown.back());
  }
  const std::string prefs = qvtest::ReadFile(env.SettingsFile());
  EXPECT_NE(prefs.find("TLS uint32 1\n"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("PORT int32 7000\n"), std::string::npos) << prefs;
  // Closed before the second client starts, so that one has to take its values from the settings
  // file.
  ASSERT_TRUE(client.Close(1));

  // The next start has them.
  Client again;
  const std::string text = again.Text();
  EXPECT_NE(text.find(qvtest::PlainText(SettingShown("TLS:", "on")) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(qvtest::PlainText(SettingShown("Port:", "7000")) + "\n"), std::string::npos) << text;
}

TEST(TlsCommands, TrustStoresOnePinPerServer) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  Client client;
  // 4 + 60 = 64 hex digits, the length of a SHA-256 fingerprint.
  const std::string pin = "3fa0" + std::string(60, 'b');
  std::string colons;
  // Puts a colon before every pair but the first and then raises the case: "3fa0bb..." becomes
  // "3F:A0:BB:...". The pin shown and stored afterwards is the plain lower-case form.
  for (size_t i = 0; i < pin.size(); i += 2) colons += (i ? ":" : "") + pin.substr(i, 2);
  for (char& c : colons) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string refused =
      E + "BNot trusted:" + E + "N a SHA-256 fingerprint is 64 hex digits, with or without colons; nothing changed";
  const std::string trusted = SettingShown("Trusted certificate:", pin + " for irc.example.net");
  // The refused rows have 63 digits, 66 digits, a prefix and 40 digits. None of them may touch the
  // pin stored before, which the "/settings" row then checks.
  const struct {
    std::string typed;
    std::string shown;  // the last line
  } steps[] = {
      {"/setserver irc.example.net", SettingShown("IRC Server:", "irc.example.net")},
      {"/trust " + colons, trusted},
      {"/trust " + pin.substr(1), refused},
      {"/trust " + pin + "00", refused},
      {"/trust sha256:" + pin, refused},
      {"/trust " + pin.substr(0, 40), refused},
      {"/settings", SettingShown("Encoding:", "UTF8")},
      // Another server has no pin; the first keeps its own.
      {"/setserver irc.example.org", SettingShown("IRC Server:", "irc.example.org")},
      {"/trust", SettingShown("Trusted certificate:", "(none) for irc.example.org")},
      {"/setserver IRC.Example.NET", SettingShown("IRC Server:", "IRC.Example.NET")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    const std::string text = ShownAfter(client, step.typed);
    EXPECT_EQ(client.LastLine(), step.shown);
    // "/settings" shows many lines and ends with the encoding, so the pin is searched for in the
    // whole text.
    if (step.typed == "/settings") {
      EXPECT_NE(text.find(qvtest::PlainText(SettingShown("Trusted certificate:", pin)) + "\n"), std::string::npos) << text;
    }
  }
  // The server is now spelled IRC.Example.NET and still finds the pin given for irc.example.net:
  // names are matched without regard to case, and the file keeps the lower-case one.
  const std::string text = ShownAfter(client, "/settings");
  EXPECT_NE(text.find(qvtest::PlainText(SettingShown("Trusted certificate:", pin)) + "\n"), std::string::npos) << text;
  EXPECT_NE(qvtest::ReadFile(env.SettingsFile()).find("TLSPIN.irc.example.net string " + pin + "\n"),
            std::string::npos);
  // A bare "/trust" takes the current server's pin away, and "/settings" then shows none.
  EXPECT_EQ(ShownAfter(client, "/trust"), qvtest::PlainText(SettingShown("Trusted certificate:", "(none) for IRC.Example.NET")) + "\n");
  EXPECT_NE(ShownAfter(client, "/settings").find(qvtest::PlainText(SettingShown("Trusted certificate:", "(none)")) + "\n"),
            std::string::npos);
}

TEST(TlsCommands, SetCertTakesOnlyAPrivateCertificateFile) {
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  qvtest::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string error;
  ASSERT_TRUE(ModernNet::MakeCertificate(dir.Path(), "me", "ann", "", &error)) << error;
  const std::string good = dir / "me.pem";
  const std::string open = dir / "open.pem";
  // The same contents as the good file, so the mode is all that can get this copy refused.
  qvtest::WriteFile(open, qvtest::ReadFile(good));
  // Set outright, since the mode of a newly written file depends on the umask.
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  Client client;
  const std::string none = SettingShown("Client certificate:", "(none)");
  const struct {
    std::string typed;
    std::string shown;
  } steps[] = {
      {"/setcert " + open, E + "BClient certificate refused:" + E + "N " + open +
                               ": others may read or change it (mode 0644; chmod 600 it)"},
      {"/setcert " + dir / "missing.pem",
       E + "BClient certificate refused:" + E + "N " + dir / "missing.pem" + ": cannot open it: No such file or directory"},
      {"/setcert " + dir / "me.crt", E + "BClient certificate refused:" + E + "N " + dir / "me.crt" +
                                         ": no private key in it (or one that needs a pass phrase)"},
      {"/setcert " + good, SettingShown("Client certificate:", good)},
      {"/setcert", none},
  };
  // Makes the .crt private before the steps run. Otherwise its mode could be refused first and the
  // row about the lacking key would never reach that check.
  ASSERT_EQ(chmod((dir / "me.crt").c_str(), 0600), 0);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    EXPECT_EQ(ShownAfter(client, step.typed), qvtest::PlainText(step.shown) + "\n");
    EXPECT_EQ(client.LastLine(), step.shown);
  }
  // The last row cleared the setting, so the good file is set once more before the settings file
  // is searched for it.
  ASSERT_TRUE(client.Type("/setcert " + good));
  EXPECT_NE(qvtest::ReadFile(env.SettingsFile()).find("TLSCERT string " + good + "\n"), std::string::npos);
}

// Looks for the server's name as the sender in front of the word, so "Welcome" from elsewhere in
// the window doesn't count.
bool Welcomed(Client& client) {
  return WaitUntil([&] {
    return client.Text().find(std::string("<") + ModernNet::kServerName + "> Welcome") != std::string::npos;
  });
}

// The whole client against InspIRCd's self-signed TLS port: the system's
// authorities refuse it, the window says how to trust it, and once trusted
// the client registers.
TEST(TlsCommands, RefusedThenTrustedAgainstARealServer) {
  // Ends the test here as skipped when the machine lacks what the network needs, before a server
  // is started.
  QELVO_REQUIRE_MODERN_NET();
  ClientEnv env;
  ASSERT_TRUE(env.ok());
  ModernNet net;
  ASSERT_TRUE(net.ok()) << net.error();
  Client client;
  for (const std::string& typed : {"/setserver " + net.host(), "/setport " + std::to_string(net.tlsPort()),
                                   std::string("/settls on"), std::string("/setpassword"),
                                   std::string("/setnick tlsann"), std::string("/connect")})
    ASSERT_TRUE(client.Type(typed));
  // The fingerprint comes twice: once as part of what the server presented, once inside the
  // command to type. The user can copy the end of the line as it stands.
  const std::string refused = E + "BConnect failed (TLS):" + E + "N self-signed certificate; certificate CN=" +
                              ModernNet::kServerName + ", SHA-256 " + net.fingerprint() +
                              "; to trust it, type /trust " + net.fingerprint();
  ASSERT_TRUE(WaitUntil([&] { return client.LastLine() == refused; })) << client.LastLine();
  EXPECT_EQ(client.Title(), "Qelvo: not connected");

  // The server setting is unchanged since the refusal, so the pin is stored for the very host that
  // the next "/connect" goes to.
  ASSERT_TRUE(client.Type("/trust " + net.fingerprint()));
  ASSERT_TRUE(client.Type("/connect"));
  ASSERT_TRUE(Welcomed(client)) << client.Text() << net.Log();
  EXPECT_NE(client.Locked([&] { return client.window()->Link().Generation(); }), 0);
}

}  // namespace
