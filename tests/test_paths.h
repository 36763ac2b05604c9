#pragma once

// Where the tests find their data and the executables they start. Defined in a file the build
// writes, so that nothing else compiles differently from one clone or build folder to another.
namespace pn::testing {
extern const char* const kTestData;     // tests/data
extern const char* const kPlaynookBin;  // the built playnook
extern const char* const kStoreBin;     // the built playnook-store
}  // namespace pn::testing
