#include "app/app.h"
#include "base/fs.h"
#include "main/cli.h"
#include "sim/runner.h"

namespace pn {

int runSim(const Config& cfg, Logger& log, const SimFlags& flags, std::ostream& out) {
  auto app = App::New(cfg, &log);
  if (!app) {
    log.Printf("fatal: {}", app.error().text());
    return 1;
  }
  std::string script = flags.script;
  if (!flags.scriptFile.empty()) {
    auto text = ReadFile(flags.scriptFile);
    if (!text) {
      log.Printf("script: {}", text.error().text());
      return 1;
    }
    script = *text;
  }
  auto size = parseSize(flags.size);
  if (!size) {
    log.Printf("--size: {}", size.error().text());
    return 2;
  }
  Mem panel = NewMem(size->first, size->second, flags.simRotate ? cfg.Rotate : 0, XRGB8888);
  auto [w, h] = panel.DrawSize();
  (*app)->SetPanel(w, h);
  Error e = RunScript(**app, script, &panel, flags.shots, &out);
  if (e) {
    out << "FAIL: " << e.text() << "\n";
    out.flush();
    return 1;
  }
  out << "OK: script passed\n";
  out.flush();
  return 0;
}

}  // namespace pn
