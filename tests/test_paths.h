#pragma once

// Where the tests find their data and the executables they start. Defined in a file the build
// writes, so that nothing else compiles differently from one clone or build folder to another.
namespace pn::testing {
extern const char* const kTestData;     // tests/data
extern const char* const kPlaynookBin;  // the built playnook
// The same program reporting a later version: what a test store publishes as an update.
extern const char* const kPlaynookNextBin;
extern const char* const kVersionNext;  // the version it reports
extern const char* const kStoreBin;     // the built playnook-store
}  // namespace pn::testing
