// playnook-store: the publisher's tool. Serves a store folder over HTTP(S), builds its catalog
// from the ROMs, checks it the way the handheld reads it and exports it for static hosting.
#include <iostream>
#include <string>

#include "demo.h"
#include "serve.h"
#include "shelf.h"

namespace {

int Usage() {
  std::cerr
      << "usage: playnook-store serve DIR [--addr ADDR] [--port PORT] [--cert FILE --key FILE]\n"
         "                            [--rom-rate BYTES_PER_S]  send ROMs that slowly\n"
         "       playnook-store index DIR           build or update DIR/catalog.json from "
         "DIR/roms\n"
         "       playnook-store check DIR|URL [--ca-file PEM]\n"
         "                                          list what the handheld would fail on\n"
         "       playnook-store export DIR OUT      lay DIR out for any static web server\n"
         "       playnook-store demo DIR            write the demo store into DIR\n"
         "       playnook-store icon FILE           write the bundles' app icon\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  if (cmd == "serve") return pn::ServeMain(argc, argv);
  if (cmd == "demo" && argc == 3) return pn::BuildDemoStore(argv[2]);
  if (cmd == "icon" && argc == 3) return pn::WriteIcon(argv[2]);
  if (cmd == "index" && argc == 3) return pn::IndexMain(argv[2]);
  if (cmd == "export" && argc == 4) return pn::ExportMain(argv[2], argv[3]);
  if (cmd == "check" && argc == 3) return pn::CheckMain(argv[2], "");
  if (cmd == "check" && argc == 5 && std::string(argv[3]) == "--ca-file") {
    return pn::CheckMain(argv[2], argv[4]);
  }
  return Usage();
}
