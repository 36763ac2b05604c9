#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/context.h"
#include "store/freshness.h"
#include "store/net.h"
#include "store/signing.h"
#include "store/summary.h"
#include "words/meaning.h"

namespace pn {
namespace {

Error Request(const Error& cause) {
  return Error("Get \"http://h/x\": " + cause.text(), cause, 0, Error::kRequest);
}

// Each cause, as the lower layers raise it, worded on the screen it is shown on.
TEST(Meaning, EachCauseGivesItsTitleAndHintsOnEachScreen) {
  const std::string wifi = "Is Wi-Fi on?", address = "Check the server address in playnook.json";
  const std::string edit = "Edit playnook.json next to the app";
  const std::string reach = "Can't reach the store",
                    retries = "A retries; what is on the card stays";
  const std::string card = "Is the SD card full or write-protected?",
                    free = "Free some space, then try again";
  const std::string dlWifi = "Check Wi-Fi and free space on the SD card",
                    dlRetry = "A retries the download";
  using P = ErrorPlace;
  struct {
    Error err;
    P place;
    std::string title, first, second;
  } cases[] = {
      {Error::Wrap("catalog", ErrNotSigned), P::kCatalog,
       "The catalog is not signed by this store's key",
       "Check store_keys in playnook.json against the publisher's key",
       "Nothing from this catalog is used or installed"},
      {Error::Wrap("catalog", ErrOlderCatalog), P::kCatalog,
       "The store's catalog is older than the one PlayNook already has",
       "A mirror or a cache may serve an old copy", retries},
      {Error::Wrap("catalog", ErrSignedInFuture), P::kCatalog,
       "The store's catalog is signed in the future",
       "Check the publisher's clock, or this device's date", retries},
      {Error::Wrap("catalog", ErrBadCatalog), P::kCatalog, "The catalog is damaged",
       "The store answered, but its catalog does not read",
       "Its publisher can find the fault with playnook-store check"},
      {Error::Wrap("roots", ErrCAFile), P::kCatalog, "PlayNook's settings are wrong",
       "Check ca_file in playnook.json next to the app",
       "It names the PEM file of the store's own CA"},
      {Error::Wrap("roots", ErrCAFile), P::kConfig, "PlayNook's settings are wrong",
       "Check ca_file in playnook.json next to the app",
       "It names the PEM file of the store's own CA"},
      {Error(ErrorKind::kBadSetting, "x"), P::kConfig, "PlayNook's settings are wrong", edit,
       "Until it reads, no catalog is fetched or shown"},
      {Error(ErrorKind::kNoServer, "x"), P::kConfig, "Not configured", edit,
       "Example: \"server\": \"http://192.168.1.10:8080\""},
      {Request(Error(ErrorKind::kRefused, "x")), P::kCatalog, reach,
       "Is the PlayNook server running?", "Check the port in playnook.json"},
      {Request(Error(ErrorKind::kUnreachable, "x")), P::kCatalog, reach,
       "Is Wi-Fi on and connected?", "Check the network settings of your device"},
      {Request(Error(ErrorKind::kNameResolution, "x")), P::kCatalog, reach, wifi, address},
      {Request(Error::Wrap("tls", ErrUnknownIssuer)), P::kCatalog, reach,
       "A store with its own CA? Set ca_file in playnook.json",
       "Or try the server's http:// address"},
      {Request(Error(ErrorKind::kCertificate, "x")), P::kCatalog, reach,
       "Is the device clock very wrong?", "Try the server's http:// address"},
      {Request(ErrDeadlineExceeded), P::kCatalog, reach, wifi,
       "Is the device on the same network as the server?"},
      {Error("something else"), P::kCatalog, reach, wifi, address},
      // A download.
      {Error::Wrap("install", ErrNoChecksum), P::kDownload, "Download failed",
       "Only what the signed catalog vouches for is installed",
       "Its publisher can find the fault with playnook-store check"},
      {Error::Wrap("install", ErrChecksum), P::kDownload, "Download failed",
       "The file was damaged on the way or changed on the server",
       "Nothing was installed. A retries the download"},
      {Error(ErrorKind::kTooLarge, "x"), P::kDownload, "Download failed",
       "The store's file is larger than its catalog says",
       "Nothing was installed. Its publisher can check the store"},
      {Error::Sys("write", "/mnt/SDCARD/Roms/GBA/a.gba", ENOSPC), P::kDownload, "Install failed",
       card, free},
      {Error::Sys("open", "/mnt/SDCARD/Roms/GBA/a.gba", EROFS), P::kDownload, "Install failed",
       card, free},
      {Error(ErrorKind::kNoRomFolder, "x"), P::kDownload, "Install failed", edit,
       "Example: \"roms_dir\": \"/mnt/SDCARD/Roms/GBA\""},
      // A full socket buffer is no full card: the network is the fault.
      {Request(Error::Errno(ENOSPC)), P::kDownload, "Download failed", dlWifi, dlRetry},
      {Request(Error(ErrorKind::kRefused, "x")), P::kDownload, "Download failed", dlWifi, dlRetry},
      // Without its records nothing changes on the card, whatever the cause.
      {Error::Sys("read", "/d/installed.json", EIO), P::kLedger, "Can't read the install records",
       "Check installed.json in the data folder",
       "A browses the store; installs and deletes stay off"},
  };
  for (auto& c : cases) {
    ErrorWords w = Explain(CauseOf(c.err), c.place);
    std::string at = c.err.text() + " on " + std::to_string(static_cast<int>(c.place));
    EXPECT_EQ(Text(w.title), c.title) << at;
    EXPECT_EQ(Text(w.hints[0]), c.first) << at;
    EXPECT_EQ(Text(w.hints[1]), c.second) << at;
  }
}

// A catalog too large, by its size, by the memory its decoded form takes, or with its size
// untold, and a card that cannot keep the catalog: each worded with its numbers.
TEST(Meaning, ACatalogTooLargeTellsItsSizeAndTheLimit) {
  const std::string publisher = "Its publisher can make it smaller: fewer games or shorter texts";
  const int64_t mib = int64_t{1} << 20;
  struct {
    Error err;
    std::string title, first, second;
  } cases[] = {
      {CatalogTooLarge(140 * mib + mib / 2, 128 * mib), "Catalog too large",
       "140.5 MiB is more than PlayNook's 128 MiB", publisher},
      {Error::Wrap("fetch", CatalogTooLarge(0, 128 * mib)), "Catalog too large",
       "It is more than PlayNook's 128 MiB", publisher},
      {CatalogOf(Result<Catalog>(Fail(ErrCatalogTooLarge))).error(), "Catalog too large",
       "Read, it takes more than PlayNook's 64 MiB of memory", publisher},
      {Error::Sys("write", "/mnt/SDCARD/cache/catalog.new", ENOSPC),
       "Can't keep the catalog on the SD card", "Is the SD card full or write-protected?",
       "Free some space, then try again"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(Text(Explain(CauseOf(c.err), ErrorPlace::kCatalog).title), c.title);
    auto hints = HintsOf(c.err, ErrorPlace::kCatalog);
    EXPECT_EQ(hints[0], c.first);
    EXPECT_EQ(hints[1], c.second);
  }
}

}  // namespace
}  // namespace pn
