// playnook-store: the publisher's tool. Serves a store folder over HTTP(S), builds its catalog
// from the ROMs, checks it the way the handheld reads it and exports it for static hosting.
#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "demo.h"
#include "serve.h"
#include "shelf.h"

namespace {

int Usage() {
  std::cerr
      << "usage: playnook-store serve DIR [--addr ADDR] [--port PORT] [--cert FILE --key FILE]\n"
         "                            [--rom-rate BYTES_PER_S]  send ROMs that slowly\n"
         "                            [--rom-drop BYTES]  close ROM connections after that much\n"
         "                            [--prefix PATH]  serve the store under PATH (/shelf)\n"
         "       playnook-store index DIR [--key KEYFILE]\n"
         "                                          build or update DIR/catalog.json from "
         "DIR/roms,\n"
         "                                          and DIR/app.json from DIR/app\n"
         "       playnook-store check DIR|URL [--ca-file PEM] [--key KEY]\n"
         "                                          list what the handheld would fail on\n"
         "       playnook-store export DIR OUT      lay DIR out for any static web server\n"
         "       playnook-store keygen KEYFILE      write a minisign key (and KEYFILE.pub), print\n"
         "                                          its public key\n"
         "       playnook-store sign DIR --key KEYFILE\n"
         "                                          sign DIR/catalog.json (.minisig beside it)\n"
         "       playnook-store demo DIR            write the demo store into DIR\n"
         "       playnook-store icon FILE           write the bundles' app icon\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "demo" && args.size() == 1) return pn::BuildDemoStore(args[0]);
  if (cmd == "icon" && args.size() == 1) return pn::WriteIcon(args[0]);
  if (cmd == "export" && args.size() == 2) return pn::ExportMain(args[0], args[1]);
  if (cmd == "keygen" && args.size() == 1) return pn::KeygenMain(args[0]);
  // The folder or address first, then options, each with its value.
  std::map<std::string, std::string> opts;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (!opts.emplace(args[i], args[i + 1]).second) return Usage();
  }
  if (args.size() % 2 == 0) return Usage();
  auto only = [&](std::initializer_list<const char*> allowed) {
    for (auto& [k, v] : opts) {
      if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) return false;
    }
    return true;
  };
  if (cmd == "serve" &&
      only({"--addr", "--port", "--cert", "--key", "--rom-rate", "--rom-drop", "--prefix"})) {
    return pn::ServeMain(args[0], opts);
  }
  if (cmd == "index" && only({"--key"})) return pn::IndexMain(args[0], opts["--key"]);
  if (cmd == "sign" && opts.count("--key") && only({"--key"})) {
    return pn::SignMain(args[0], opts["--key"]);
  }
  if (cmd == "check" && only({"--ca-file", "--key"})) {
    std::vector<std::string> keys;
    if (opts.count("--key")) {
      auto k = pn::KeysOf(opts["--key"]);
      if (!k) {
        std::cerr << "playnook-store: " << k.error().text() << "\n";
        return 2;
      }
      keys = *k;
    }
    return pn::CheckMain(args[0], opts["--ca-file"], keys);
  }
  return Usage();
}
