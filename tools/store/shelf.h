// The publisher's commands over a store folder: index, check and export.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pn {

class Net;

// playnook-store index DIR [--key KEYFILE]: builds or updates DIR/catalog.json from the ROMs
// under DIR/roms, and signs it with the key when one is given.
int IndexMain(const std::string& dir, const std::string& keyFile);
// playnook-store check DIR|URL [--ca-file PEM] [--key KEY]: reads the store as the handheld
// would and lists every problem; with a key (a public key line, or a file holding one or the
// private key), the catalog's signature too.
int CheckMain(const std::string& target, const std::string& caFile,
              const std::vector<std::string>& keys);
// playnook-store keygen KEYFILE: a new secret key in minisign's format (mode 0600, never over a
// file), its public key in KEYFILE.pub, and the public key line on standard output.
int KeygenMain(const std::string& keyFile);
// playnook-store sign DIR --key KEYFILE: DIR/catalog.json.minisig for the catalog's exact bytes,
// refused for a catalog with CatalogProblems.
int SignMain(const std::string& dir, const std::string& keyFile);
Error SignCatalog(const std::string& dir, const std::string& keyFile);
// PATH.minisig for data (PATH's bytes), signed no earlier than the signature it replaces.
Error SignBeside(const std::string& path, std::string_view data, const std::string& keyFile);
// The builds of PlayNook itself under DIR/app (app/VERSION/TARGET/ the files a build changes,
// app/VERSION/changelog.txt what changed): DIR/app.json lists the newest for each target, signed
// with the key when one is given. Nothing without DIR/app; what it did in *said.
Error IndexApp(const std::filesystem::path& root, const std::string& keyFile, std::string* said);
// What check says of the builds a store publishes (app.json): files not served or not as listed,
// and with keys, a signature that does not verify. Nothing when it publishes none.
std::vector<std::string> AppProblems(const Net& net, const std::vector<std::string>& keys);
// The public keys an argument names: a key line, or a file with one or with the private key.
Result<std::vector<std::string>> KeysOf(const std::string& arg);
// What check says of a catalog's text alone: that it does not read as a catalog, or that a
// release lacks what the handheld bounds and verifies a ROM by (its sha256 and size).
std::vector<std::string> CatalogProblems(const std::string& text);
// playnook-store export DIR OUT: a copy that a plain static web server serves as the store.
int ExportMain(const std::string& dir, const std::string& out);

// A slug the server can route and the ledger can key: letters, digits, '.', '_' and '-', not
// starting with '.'.
bool WellFormedSlug(std::string_view slug);

// The store file a catalog reference names when it is a path on the store's own server (not a
// URL with a scheme), by the server's routes; empty otherwise or when the path leaves root.
std::filesystem::path LocalFileOfRef(const std::filesystem::path& root, std::string_view ref);

}  // namespace pn
