#include <gtest/gtest.h>

#include <cerrno>

#include "base/context.h"
#include "store/summary.h"

namespace pn {
namespace {

Error Request(const Error& cause) {
  return Error("Get \"http://h/api/v1/catalog\": " + cause.text(), cause, 0, Error::kRequest);
}

TEST(Summary, ShortError) {
  EXPECT_EQ(ShortError(Error()), "");
  Error refused("dial tcp 10.0.0.1:8080: connect: connection refused");
  EXPECT_EQ(ShortError(Error::Wrap("catalog", Request(refused))), refused.text());
  EXPECT_EQ(ShortError(Request(ErrDeadlineExceeded)), "timed out waiting for the server");
  EXPECT_EQ(ShortError(Request(Error("dial tcp h:1: i/o timeout"))),
            "timed out waiting for the server");
  EXPECT_EQ(ShortError(Error("server said 500 Internal Server Error for /x")),
            "server said 500 Internal Server Error for /x");
  EXPECT_EQ(ShortError(Error("checksum mismatch: got 1, want 2")),
            "checksum mismatch: got 1, want 2");
}

TEST(Summary, HintsFirstMatchingRowWins) {
  struct {
    std::string text;
    std::string first, second;
  } cases[] = {
      {"no server configured (set \"server\" in playnook.json)",
       "Edit playnook.json next to the app", "Example: \"server\": \"http://192.168.1.10:8080\""},
      {"bad server address \"x\"", "Edit playnook.json next to the app",
       "Example: \"server\": \"http://192.168.1.10:8080\""},
      {"connect: network is unreachable", "Is Wi-Fi on and connected?",
       "Check the network settings of your device"},
      {"connect: no route to host", "Is Wi-Fi on and connected?",
       "Check the network settings of your device"},
      {"lookup x: no such host (timeout)", "Is Wi-Fi on?",
       "Check the server address in playnook.json"},
      {"connect: connection refused", "Is the PlayNook server running?",
       "Check the port in playnook.json"},
      {"x509: certificate has expired", "Is the device clock very wrong?",
       "Try the server's http:// address"},
      {"context deadline exceeded", "Is Wi-Fi on?",
       "Is the device on the same network as the server?"},
      {"server said 404 Not Found for /x", "Is Wi-Fi on?",
       "Check the server address in playnook.json"},
      {"", "Is Wi-Fi on?", "Check the server address in playnook.json"},
  };
  for (auto& c : cases) {
    auto h = ErrorHints(c.text.empty() ? Error() : Error(c.text));
    EXPECT_EQ(h[0], c.first) << c.text;
    EXPECT_EQ(h[1], c.second) << c.text;
  }
}

}  // namespace
}  // namespace pn

namespace pn {
namespace {

// A card error is told by its system error, whatever its words: a write refused with EPERM in
// the middle of a download is no network problem.
TEST(Summary, CardErrorsByTheirErrno) {
  struct {
    Error err;
    bool card;
  } cases[] = {
      {Error::Wrap("write", Error::Sys("write", "/mnt/SDCARD/Roms/GBA/x.gba.part", EPERM)), true},
      {Error::Sys("open", "/mnt/SDCARD/Roms/GBA/x.gba.part", EROFS), true},
      {Error::Wrap("installed.json", Error::Sys("read", "/d/installed.json", EISDIR)), true},
      {Error("dial tcp 127.0.0.1:1: connect: connection refused", Error(), ECONNREFUSED), false},
      // A request that failed records the socket's errno: never the card.
      {Request(Error("x", Error(), EACCES)), false},
      {Error("unexpected EOF"), false},
  };
  for (auto& c : cases) EXPECT_EQ(IsCardError(c.err), c.card) << c.err.text();
}

// The brief form keeps the cause and cuts each path to its file name.
TEST(Summary, BriefErrorsKeepTheCause) {
  Error e = Error::Wrap("record the delete",
                        Error::Sys("remove", "/mnt/SDCARD/Roms/GBA/A Long Game Name.gba", EROFS));
  EXPECT_EQ(e.Brief(), "record the delete: remove A Long Game Name.gba: read-only file system");
  EXPECT_EQ(ShortError(e, true), e.Brief());
  EXPECT_EQ(ShortError(e), e.text());
  EXPECT_EQ(Error("server said 404 Not Found for /a/b").Brief(),
            "server said 404 Not Found for /a/b");  // no recorded path: as it is
}

}  // namespace
}  // namespace pn
