#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>

#include "store/net.h"
#include "testutil.h"

namespace pn {
namespace {

using pn::testing::TempDir;
using pn::testing::WriteText;

// Runs playnook-store on a free port for the test's lifetime.
class StoreProcess {
 public:
  explicit StoreProcess(const std::string& dir) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      execl(STORE_BIN, STORE_BIN, "serve", dir.c_str(), "--port", "0", nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    if (fgets(line, sizeof line, f)) {
      std::string s = line;
      auto p = s.find("http://");
      url_ = s.substr(p, s.find(' ', p) - p);
    }
    fclose(f);
  }
  ~StoreProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_;
  std::string url_;
};

TEST(StoreServer, ServesCatalogRomsAndFilesButNothingOutside) {
  TempDir d;
  WriteText(d / "shelf/catalog.json", R"({"store": "Demo", "games": []})");
  WriteText(d / "shelf/roms/hero.gba", "ROMDATA");
  WriteText(d / "shelf/media/a.png", "PNG");
  WriteText(d / "secret.txt", "secret");
  StoreProcess store(d / "shelf");
  ASSERT_FALSE(store.url().empty());
  auto n = Net::New(store.url(), "t", {});
  ASSERT_TRUE(n);
  auto cat = (*n)->Catalog(Context::Background());
  ASSERT_TRUE(cat) << cat.error().text();
  EXPECT_EQ(cat->Store, "Demo");
  auto ctx = Context::Background();
  EXPECT_EQ((*n)->Bytes(ctx, "/api/v1/games/hero/rom", 100).value_or(""), "ROMDATA");
  EXPECT_EQ((*n)->Bytes(ctx, "/media/a.png", 100).value_or(""), "PNG");
  auto escape = (*n)->Bytes(ctx, "/%2e%2e/secret.txt", 100);
  ASSERT_FALSE(escape);
  EXPECT_NE(escape.error().text().find("403"), std::string::npos) << escape.error().text();
  EXPECT_FALSE((*n)->Bytes(ctx, "/media/missing.png", 100));
}

}  // namespace
}  // namespace pn
