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
  Error refused(ErrorKind::kRefused, "dial tcp 10.0.0.1:8080: connect: connection refused");
  EXPECT_EQ(ShortError(Error::Wrap("catalog", Request(refused))), refused.text());
  EXPECT_EQ(ShortError(Request(ErrDeadlineExceeded)), "timed out waiting for the server");
  EXPECT_EQ(ShortError(Request(Error(ErrorKind::kTimedOut, "dial tcp h:1: i/o timeout"))),
            "timed out waiting for the server");
  // Only the kind says it: the same words without it stay as they are.
  EXPECT_EQ(ShortError(Request(Error("dial tcp h:1: i/o timeout"))), "dial tcp h:1: i/o timeout");
  EXPECT_EQ(ShortError(Error(ErrorKind::kHeadersTimedOut, "timeout awaiting response headers")),
            "timeout awaiting response headers");
  EXPECT_EQ(ShortError(Error("server said 500 Internal Server Error for /x")),
            "server said 500 Internal Server Error for /x");
  EXPECT_EQ(ShortError(Error("checksum mismatch: got 1, want 2")),
            "checksum mismatch: got 1, want 2");
}

TEST(Summary, HintsFirstMatchingKindWins) {
  const std::string wifi = "Is Wi-Fi on?", address = "Check the server address in playnook.json";
  struct {
    Error err;
    std::string first, second;
  } cases[] = {
      {Error(ErrorKind::kNoServer, "no server configured"), "Edit playnook.json next to the app",
       "Example: \"server\": \"http://192.168.1.10:8080\""},
      {Error(ErrorKind::kNoRomFolder, "no ROM folder configured"),
       "Edit playnook.json next to the app", "Example: \"roms_dir\": \"/mnt/SDCARD/Roms/GBA\""},
      {Request(Error(ErrorKind::kUnreachable, "x")), "Is Wi-Fi on and connected?",
       "Check the network settings of your device"},
      {Request(Error(ErrorKind::kNameResolution, "x")), wifi, address},
      {Request(Error(ErrorKind::kRefused, "x")), "Is the PlayNook server running?",
       "Check the port in playnook.json"},
      {Request(Error(ErrorKind::kCertificate, "x")), "Is the device clock very wrong?",
       "Try the server's http:// address"},
      {Request(ErrDeadlineExceeded), wifi, "Is the device on the same network as the server?"},
      {Request(Error(ErrorKind::kHeadersTimedOut, "x")), wifi,
       "Is the device on the same network as the server?"},
      {Error::Wrap("catalog", Error(ErrorKind::kCardFull, "x")),
       "Is the SD card full or write-protected?", "Free some space, then try again"},
      // An outer kind wins over the cause's.
      {Error(ErrorKind::kNoServer, "x", Request(Error(ErrorKind::kRefused, "y"))),
       "Edit playnook.json next to the app", "Example: \"server\": \"http://192.168.1.10:8080\""},
      // Words alone say nothing.
      {Error("dial tcp h:1: connect: connection refused"), wifi, address},
      {Error(ErrorKind::kHttpStatus, "server said 404 Not Found for /x", Error("404 Not Found")),
       wifi, address},
      {Error(), wifi, address},
  };
  for (auto& c : cases) {
    auto h = ErrorHints(c.err);
    EXPECT_EQ(h[0], c.first) << c.err.text();
    EXPECT_EQ(h[1], c.second) << c.err.text();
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
      {Error(ErrorKind::kRefused, "dial tcp 127.0.0.1:1: connect: connection refused", Error(),
             ECONNREFUSED),
       false},
      {Error::Wrap("move into place", Error(ErrorKind::kCardIO, "x")), true},
      {Error(ErrorKind::kNoRomFolder, "no ROM folder configured"), true},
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
