#include "words/meaning.h"

namespace pn {

namespace {

// The hints of a cause where no place asks for others (the catalog's and the settings' screens).
std::array<Word, 2> hintsOf(Cause cause) {
  switch (cause) {
    case Cause::kNotSigned:
      return {Word::kHintStoreKeys, Word::kHintNothingUsed};
    case Cause::kSignedInFuture:
      return {Word::kHintPublisherClock, Word::kHintARetriesCardStays};
    case Cause::kOlderCatalog:
      return {Word::kHintMirrorOld, Word::kHintARetriesCardStays};
    case Cause::kBadCatalog:
      return {Word::kHintCatalogDoesNotRead, Word::kHintPublisherCheck};
    case Cause::kCAFile:
      return {Word::kHintCheckCAFile, Word::kHintCAFileNames};
    case Cause::kBadSetting:
      return {Word::kHintEditConfig, Word::kHintUntilItReads};
    case Cause::kNoRomFolder:
      return {Word::kHintEditConfig, Word::kHintRomsDirExample};
    case Cause::kCard:
      return {Word::kHintCardFull, Word::kHintFreeSpace};
    case Cause::kNoServer:
      return {Word::kHintEditConfig, Word::kHintServerExample};
    case Cause::kUnreachable:
      return {Word::kHintWifiConnected, Word::kHintNetworkSettings};
    case Cause::kRefused:
      return {Word::kHintServerRunning, Word::kHintCheckPort};
    case Cause::kUnknownIssuer:
      return {Word::kHintOwnCA, Word::kHintOrHttp};
    case Cause::kCertificate:
      return {Word::kHintClockWrong, Word::kHintTryHttp};
    case Cause::kTimedOut:
      return {Word::kHintWifiOn, Word::kHintSameNetwork};
    // The first is filled with the sizes (HintsOf), or names the memory for a budget's overrun.
    case Cause::kCatalogTooLarge:
      return {Word::kHintCatalogSize, Word::kHintPublisherSmaller};
    case Cause::kNameResolution:
    case Cause::kNoChecksum:
    case Cause::kChecksum:
    case Cause::kTooLarge:
    case Cause::kOther:
      return {Word::kHintWifiOn, Word::kHintServerAddress};
  }
  return {Word::kHintWifiOn, Word::kHintServerAddress};
}

Word catalogTitle(Cause cause) {
  switch (cause) {
    case Cause::kNotSigned:
      return Word::kTitleNotSigned;
    case Cause::kOlderCatalog:
      return Word::kTitleOlderCatalog;
    case Cause::kSignedInFuture:
      return Word::kTitleSignedInFuture;
    case Cause::kBadCatalog:
      return Word::kTitleDamaged;
    case Cause::kCatalogTooLarge:
      return Word::kTitleCatalogTooLarge;
    case Cause::kCard:
      return Word::kTitleCardCatalog;
    case Cause::kCAFile:
    case Cause::kBadSetting:
      return Word::kTitleSettingsWrong;
    case Cause::kNoRomFolder:
    case Cause::kNoServer:
    case Cause::kUnreachable:
    case Cause::kNameResolution:
    case Cause::kRefused:
    case Cause::kUnknownIssuer:
    case Cause::kCertificate:
    case Cause::kTimedOut:
    case Cause::kNoChecksum:
    case Cause::kChecksum:
    case Cause::kTooLarge:
    case Cause::kOther:
      return Word::kTitleCantReach;
  }
  return Word::kTitleCantReach;
}

ErrorWords downloadWords(Cause cause) {
  switch (cause) {
    case Cause::kNoChecksum:
      return {Word::kTitleDownloadFailed, {Word::kHintSignedVouches, Word::kHintPublisherCheck}};
    case Cause::kChecksum:
      return {Word::kTitleDownloadFailed,
              {Word::kHintDamagedOnWay, Word::kHintNothingInstalledRetry}};
    case Cause::kTooLarge:
      return {Word::kTitleDownloadFailed,
              {Word::kHintLargerThanCatalog, Word::kHintNothingInstalledPublisher}};
    // The card's faults say what to do with the card.
    case Cause::kNoRomFolder:
    case Cause::kCard:
      return {Word::kTitleInstallFailed, hintsOf(cause)};
    case Cause::kNotSigned:
    case Cause::kSignedInFuture:
    case Cause::kOlderCatalog:
    case Cause::kBadCatalog:
    case Cause::kCatalogTooLarge:
    case Cause::kCAFile:
    case Cause::kBadSetting:
    case Cause::kNoServer:
    case Cause::kUnreachable:
    case Cause::kNameResolution:
    case Cause::kRefused:
    case Cause::kUnknownIssuer:
    case Cause::kCertificate:
    case Cause::kTimedOut:
    case Cause::kOther:
      return {Word::kTitleDownloadFailed, {Word::kHintDownloadWifi, Word::kHintARetriesDownload}};
  }
  return {Word::kTitleDownloadFailed, {Word::kHintDownloadWifi, Word::kHintARetriesDownload}};
}

}  // namespace

ErrorWords Explain(Cause cause, ErrorPlace place) {
  switch (place) {
    case ErrorPlace::kCatalog:
      return {catalogTitle(cause), hintsOf(cause)};
    case ErrorPlace::kDownload:
      return downloadWords(cause);
    case ErrorPlace::kConfig: {
      bool setting = cause == Cause::kBadSetting || cause == Cause::kCAFile;
      return {setting ? Word::kTitleSettingsWrong : Word::kTitleNotConfigured, hintsOf(cause)};
    }
    // Without its records nothing may change on the card, whatever kept them from being read.
    case ErrorPlace::kLedger:
      return {Word::kTitleLedger, {Word::kHintLedgerFile, Word::kHintLedgerBrowse}};
  }
  return {Word::kTitleCantReach, hintsOf(cause)};
}

}  // namespace pn
