#include "words/words.h"

#include <array>

namespace pn {

namespace {

struct entry {
  Word id;
  const char* one;
  const char* other = nullptr;  // the form for counts other than one, where it differs
};

// In the order of the ids: lookup is an index, checked at compile time below.
constexpr entry kEnglish[] = {
    {Word::kTitleNotSigned, "The catalog is not signed by this store's key"},
    {Word::kTitleOlderCatalog, "The store's catalog is older than the one PlayNook already has"},
    {Word::kTitleSignedInFuture, "The store's catalog is signed in the future"},
    {Word::kTitleDamaged, "The catalog is damaged"},
    {Word::kTitleSettingsWrong, "PlayNook's settings are wrong"},
    {Word::kTitleCantReach, "Can't reach the store"},
    {Word::kTitleNotConfigured, "Not configured"},
    {Word::kTitleInstallFailed, "Install failed"},
    {Word::kTitleDownloadFailed, "Download failed"},
    {Word::kTitleLedger, "Can't read the install records"},
    {Word::kHintStoreKeys, "Check store_keys in playnook.json against the publisher's key"},
    {Word::kHintNothingUsed, "Nothing from this catalog is used or installed"},
    {Word::kHintPublisherClock, "Check the publisher's clock, or this device's date"},
    {Word::kHintARetriesCardStays, "A retries; what is on the card stays"},
    {Word::kHintMirrorOld, "A mirror or a cache may serve an old copy"},
    {Word::kHintCatalogDoesNotRead, "The store answered, but its catalog does not read"},
    {Word::kHintPublisherCheck, "Its publisher can find the fault with playnook-store check"},
    {Word::kHintCheckCAFile, "Check ca_file in playnook.json next to the app"},
    {Word::kHintCAFileNames, "It names the PEM file of the store's own CA"},
    {Word::kHintEditConfig, "Edit playnook.json next to the app"},
    {Word::kHintUntilItReads, "Until it reads, no catalog is fetched or shown"},
    {Word::kHintRomsDirExample, "Example: \"roms_dir\": \"/mnt/SDCARD/Roms/GBA\""},
    {Word::kHintCardFull, "Is the SD card full or write-protected?"},
    {Word::kHintFreeSpace, "Free some space, then try again"},
    {Word::kHintServerExample, "Example: \"server\": \"http://192.168.1.10:8080\""},
    {Word::kHintWifiConnected, "Is Wi-Fi on and connected?"},
    {Word::kHintNetworkSettings, "Check the network settings of your device"},
    {Word::kHintWifiOn, "Is Wi-Fi on?"},
    {Word::kHintServerAddress, "Check the server address in playnook.json"},
    {Word::kHintServerRunning, "Is the PlayNook server running?"},
    {Word::kHintCheckPort, "Check the port in playnook.json"},
    {Word::kHintOwnCA, "A store with its own CA? Set ca_file in playnook.json"},
    {Word::kHintOrHttp, "Or try the server's http:// address"},
    {Word::kHintClockWrong, "Is the device clock very wrong?"},
    {Word::kHintTryHttp, "Try the server's http:// address"},
    {Word::kHintSameNetwork, "Is the device on the same network as the server?"},
    {Word::kHintLedgerFile, "Check installed.json in the data folder"},
    {Word::kHintLedgerBrowse, "A browses the store; installs and deletes stay off"},
    {Word::kHintDownloadWifi, "Check Wi-Fi and free space on the SD card"},
    {Word::kHintARetriesDownload, "A retries the download"},
    {Word::kHintSignedVouches, "Only what the signed catalog vouches for is installed"},
    {Word::kHintDamagedOnWay, "The file was damaged on the way or changed on the server"},
    {Word::kHintNothingInstalledRetry, "Nothing was installed. A retries the download"},
    {Word::kHintLargerThanCatalog, "The store's file is larger than its catalog says"},
    {Word::kHintNothingInstalledPublisher,
     "Nothing was installed. Its publisher can check the store"},
    {Word::kTimedOutWaiting, "timed out waiting for the server"},
    {Word::kExit, "Exit"},
    {Word::kRetry, "Retry"},
    {Word::kBack, "Back"},
    {Word::kContinue, "Continue"},
    {Word::kDetails, "Details"},
    {Word::kUpdate, "Update"},
    {Word::kWhy, "Why"},
    {Word::kDownload, "Download"},
    {Word::kSearch, "Search"},
    {Word::kTabs, "Tabs"},
    {Word::kUpdateAll, "Update all"},
    {Word::kCancel, "Cancel"},
    {Word::kBrowse, "Browse"},
    {Word::kCancelAll, "Cancel all"},
    {Word::kOK, "OK"},
    {Word::kDelete, "Delete"},
    {Word::kShots, "Shots"},
    {Word::kShow, "Show"},
    {Word::kUnqueue, "Unqueue"},
    {Word::kType, "Type"},
    {Word::kKeys, "Keys"},
    {Word::kFaster, "Faster"},
    {Word::kTryAgain, "Try again"},
    {Word::kTryAgainAnyway, "Try again anyway"},
    {Word::kInstall, "Install"},
    {Word::kTabAll, "All"},
    {Word::kTabFeatured, "Featured"},
    {Word::kTabNew, "New"},
    {Word::kTabInstalled, "Installed"},
    {Word::kJan, "Jan"},
    {Word::kFeb, "Feb"},
    {Word::kMar, "Mar"},
    {Word::kApr, "Apr"},
    {Word::kMay, "May"},
    {Word::kJun, "Jun"},
    {Word::kJul, "Jul"},
    {Word::kAug, "Aug"},
    {Word::kSep, "Sep"},
    {Word::kOct, "Oct"},
    {Word::kNov, "Nov"},
    {Word::kDec, "Dec"},
    {Word::kBadgeInstalled, "INSTALLED"},
    {Word::kBadgeUpdate, "UPDATE"},
    {Word::kChipVibeCoded, "VIBE CODED"},
    {Word::kChipCloneOf, "Clone of {}"},
    {Word::kOfflineCatalogOf, "Offline {} catalog of {}"},
    {Word::kOfflineAt, "Offline {} {}"},
    {Word::kNoScreenshot, "No screenshot"},
    {Word::kPlayNookAvailable, "PlayNook {} is available"},
    {Word::kVersionAvailable, "{} available"},
    {Word::kUpdateNotSigned, "PlayNook's update: not signed"},
    {Word::kEmptyTitle, "Nothing here yet"},
    {Word::kEmptyLine, "Check back soon for new homebrew."},
    {Word::kEmptyFeaturedTitle, "No featured games right now"},
    {Word::kEmptyFeaturedLine, "Browse All or New instead."},
    {Word::kEmptyInstalledTitle, "No games installed yet"},
    {Word::kEmptyInstalledLine, "Pick one under All and press X to install."},
    {Word::kLeaveBodyIdle, "Your games stay on the SD card, ready to play."},
    {Word::kLeaveBodyRunning, "{} download will be cancelled. Your games stay on the SD card.",
     "{} downloads will be cancelled. Your games stay on the SD card."},
    {Word::kLeaveTitle, "Leave PlayNook?"},
    {Word::kLeave, "Leave"},
    {Word::kStay, "Stay"},
    {Word::kUpdateAllTitle, "Update {} game?", "Update {} games?"},
    {Word::kUpdateAllBody, "{} to download. You can keep browsing meanwhile."},
    {Word::kNotNow, "Not now"},
    {Word::kMonthYear, "{} {:04d}"},
    {Word::kQueuedUnqueue, "Queued #{}  {}  Unqueue"},
    {Word::kGetRebuilt, "Get the rebuilt file"},
    {Word::kUpdateToV, "Update to v{}"},
    {Word::kScroll, "\xe2\x86\x91\xe2\x86\x93 Scroll"},
    {Word::kFailedWhy, "Failed: {}"},
    {Word::kRemovedFromQueue, "Removed from the queue: {}"},
    {Word::kDeleteTitle, "Delete {}?"},
    {Word::kDeleteBody,
     "This removes the ROM and its box art from your SD card. Save files are kept."},
    {Word::kKeep, "Keep"},
    {Word::kPlaceOf, "{} of {}"},
    {Word::kMinSec, "{}m{}s"},
    {Word::kSec, "{}s"},
    {Word::kTimeLeft, "{} left"},
    {Word::kResumingAt, "Resuming at {} %"},
    {Word::kConnectionLost, "Connection lost {} retrying in {} s ({} of {})"},
    {Word::kQueued, "{} queued"},
    {Word::kFindItUnder, "Find it under {}"},
    {Word::kInGamesList, "in your games list."},
    {Word::kTagline, "Homebrew for your Game Boy Advance shelf"},
    {Word::kConnectingTo, "Connecting to {}{}"},
    {Word::kSearchTitles, "Search titles"},
    {Word::kSearchIn, "Search in {}"},
    {Word::kNoMatch, "No games match"},
    {Word::kFewerLetters, "Try fewer letters."},
    {Word::kGamesOf, "{} of {} games"},
    {Word::kControllerSetup, "Controller setup"},
    {Word::kStepOf, "Step {} of {}"},
    {Word::kPressButton, "Press {}"},
    {Word::kLearnButtons, "Let's learn your buttons. Press each one once."},
    {Word::kWaitToSkip, "Optional: wait {} s to skip this one."},
    {Word::kSkipped, "skipped"},
    {Word::kRequired, "required"},
    {Word::kOptional, "optional"},
    {Word::kNoInputExits, "No input for 30 s exits"},
    {Word::kUpdatePlayNook, "UPDATE PLAYNOOK"},
    {Word::kNeedsSigned, "Updates of PlayNook itself need a signed store"},
    {Word::kSetAppKeys,
     "\n\nSet app_keys in playnook.json to the key its publisher signs with (playnook-store index "
     "--key)."},
    {Word::kYouHave, "You have {} {} {}"},
    {Word::kNoNotes, "No notes for this version."},
    {Word::kStartingPlayNook, "Starting PlayNook {}{}"},
    {Word::kDownloadingPercent, "Downloading{} {}%"},
    {Word::kNothingChangedWifi, "Nothing was changed. Check Wi-Fi and free space on the SD card"},
    {Word::kNothingChanged, "Nothing was changed"},
    {Word::kCancelledNothingChanged, "Cancelled. Nothing was changed"},
    {Word::kCancelled, "Cancelled"},
    {Word::kSentBack, "It did not start here before; you were sent back to {}"},
    {Word::kStartsAgain, "PlayNook starts again when it is in place"},
    {Word::kUpdatesOnceDone, "PlayNook updates itself once the downloads are done"},
    {Word::kLoading, "Loading{}"},
    {Word::kByAuthor, "by {}"},
    {Word::kDownloadsCount, "{} download", "{} downloads"},
    {Word::kReleased, "released {}"},
    {Word::kMadeWith, "made with {}"},
    {Word::kWhatsNew, "What's new in v{}"},
    {Word::kRebuilt, "Rebuilt: the store has a new file for v{}."},
    {Word::kUpdateAvailableHave, "Update available: you have v{}, the store has v{}."},
    {Word::kSource, "Source: {}"},
    {Word::kReinstall, "Reinstall"},
    {Word::kInstalling, "Installing"},
    {Word::kReinstalling, "Reinstalling"},
    {Word::kInstalled, "Installed"},
    {Word::kUpdating, "Updating"},
    {Word::kUpdated, "Updated"},
    {Word::kConnecting, "Connecting"},
    {Word::kDownloading, "Downloading"},
    {Word::kAskingStore, "Asking the store{}"},
    {Word::kToastNotSigned, "The store's catalog is not signed by its key"},
    {Word::kToastOlderBrief, "Older catalog refused"},
    {Word::kToastFuture,
     "The store's catalog is signed in the future: check the publisher's clock"},
    {Word::kToastFutureBrief, "Future catalog refused"},
    {Word::kToastDamaged, "The store's catalog is damaged"},
    {Word::kStillOffline, "Still offline"},
    {Word::kBackUpToDate, "Back online: the catalog is up to date"},
    {Word::kBackNew, "Back online: the catalog is new"},
    {Word::kDownloadCancelled, "Download cancelled"},
    {Word::kInstallFailedFor, "Install failed: {}"},
};

static_assert(std::size(kEnglish) == kWordCount, "a text for every id");

constexpr bool inOrder() {
  for (size_t i = 0; i < std::size(kEnglish); ++i) {
    if (static_cast<size_t>(kEnglish[i].id) != i) return false;
  }
  return true;
}
static_assert(inOrder(), "the English table is in the order of the ids");

}  // namespace

const char* Text(Word id) {
  auto i = static_cast<size_t>(id);
  return i < kWordCount ? kEnglish[i].one : "";
}

const char* Text(Word id, int64_t count) {
  auto i = static_cast<size_t>(id);
  if (i >= kWordCount) return "";
  const entry& e = kEnglish[i];
  return count == 1 || !e.other ? e.one : e.other;
}

bool HasPlural(Word id) {
  auto i = static_cast<size_t>(id);
  return i < kWordCount && kEnglish[i].other;
}

}  // namespace pn
